// For the screens that drive a match of their own rather than the versus screen's world tick (the
// bonus stages, the lessons) and the modes' hooks that read a finished match: the match record
// with its players and disc, the phase machine, the pause overlay, the referee and the players'
// effects, which they step, open and start directly.
#pragma once

#include "match/match_ctx.h"
#include "match/match_pause.h"
#include "match/match_phase.h"
#include "match/plr_fx.h"
#include "match/ref.h"
