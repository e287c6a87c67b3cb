#include "http/Api.h"
#include "raknet/Wire.h"
#include "requests/Request.h"
#include "scenes/Scene.h"
