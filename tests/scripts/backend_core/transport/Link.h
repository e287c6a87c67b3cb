#pragma once
#include <memory>
#include "foundation/Base.h"
#include "runtime/Timer.h"
#include "transport/Link.h"
