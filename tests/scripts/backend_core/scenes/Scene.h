#pragma once
#include "requests/Request.h"
