#include "transport/Link.h"
#include "gtest/gtest.h"
