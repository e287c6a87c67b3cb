#pragma once
#include "transport/Link.h"
