#pragma once
#include "foundation/Base.h"
