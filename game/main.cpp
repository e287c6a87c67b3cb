// The program: everything lives in the game library so that tests can drive the real frame.
#include "platform/sys.h"

int main(int argc, char** argv) { return sys_entry(argc, argv); }
