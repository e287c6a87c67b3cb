// Settings of the storefront stand-in, read from MF2_STOREFRONT_* environment variables.
#pragma once

// True when the variable is set to anything but "" or "0".
bool sf_env_flag(const char* name);
