// Where this build's tree, generated content and programs are. The values are compiled into one
// file that the build writes (tests/build_paths.cpp in the build folder), so that no other file's
// compilation names the checkout's folder and the compile cache serves every checkout.
#pragma once

namespace mf2build {

extern const char* const source_dir;
extern const char* const binary_dir;
extern const char* const content_dir;
extern const char* const game_binary;
extern const char* const testbackend_binary;
extern const char* const testclient_binary;
extern const char* const layer_driver_binary;

}  // namespace mf2build
