# Every third-party dependency as a CMake target. Installed by scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Window and context
find_package(glfw3 3.3 REQUIRED)

# OpenGL loader, generated offline at build time
find_program(GLAD_PROGRAM glad PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(GLAD_OUT "${CMAKE_BINARY_DIR}/glad")
add_custom_command(
  OUTPUT "${GLAD_OUT}/src/gl.c" "${GLAD_OUT}/include/glad/gl.h"
  COMMAND "${GLAD_PROGRAM}" --quiet --reproducible --api gl:core=3.3
          --extensions GL_KHR_debug,GL_EXT_texture_filter_anisotropic,GL_ARB_vertex_array_object,GL_ARB_texture_swizzle
          --out-path "${GLAD_OUT}" c
  COMMENT "Generating the OpenGL loader"
  VERBATIM)
add_library(deps_glad STATIC "${GLAD_OUT}/src/gl.c")
target_include_directories(deps_glad SYSTEM PUBLIC "${GLAD_OUT}/include")
target_link_libraries(deps_glad PUBLIC ${CMAKE_DL_LIBS})
add_library(deps::glad ALIAS deps_glad)

# Text
find_package(Freetype REQUIRED)

# Images, compression, hashing
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
add_library(deps_stb INTERFACE)
target_include_directories(deps_stb SYSTEM INTERFACE ${STB_INCLUDE_DIRS})
add_library(deps::stb ALIAS deps_stb)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
find_package(ZLIB REQUIRED)

# Crypto, HTTP, tasks, JSON
find_package(OpenSSL 3 REQUIRED)
find_package(cpprestsdk REQUIRED)
add_library(deps_cpprest INTERFACE)
target_link_libraries(deps_cpprest INTERFACE cpprestsdk::cpprest OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
# The handler of task failures nobody read is attached to this target by backend/CMakeLists.txt.
add_library(deps::cpprest ALIAS deps_cpprest)

# Serialisation
find_package(msgpack 4 REQUIRED CONFIG)
add_library(deps_msgpack INTERFACE)
target_link_libraries(deps_msgpack INTERFACE msgpackc-cxx)
target_compile_definitions(deps_msgpack INTERFACE MSGPACK_NO_BOOST)
add_library(deps::msgpack ALIAS deps_msgpack)

# Audio back end of the audio stand-in
find_package(OpenAL REQUIRED)
add_library(deps_openal INTERFACE)
target_link_libraries(deps_openal INTERFACE OpenAL::OpenAL)
target_include_directories(deps_openal SYSTEM INTERFACE ${OPENAL_INCLUDE_DIR})
add_library(deps::openal ALIAS deps_openal)

# RakNet, built from the source folder that scripts/setup unpacks and patches (cmake/patches/raknet:
# bounds on what one datagram may make the reliability layer allocate or walk). Only a tree whose
# patched files have the checksums of patches/raknet/patched.sha256 is built.
if(NOT RAKNET_PATCHED_ROOT)
  if(DEFINED ENV{GALEWIND_DEPS_CACHE})
    set(_deps_cache "$ENV{GALEWIND_DEPS_CACHE}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_deps_cache "$ENV{XDG_CACHE_HOME}/galewind-deps")
  else()
    set(_deps_cache "$ENV{HOME}/.cache/galewind-deps")
  endif()
  set(RAKNET_PATCHED_ROOT "${_deps_cache}/raknet-4.081-npm-1.2.3-p1" CACHE PATH "Patched RakNet source folder")
endif()
set(RAKNET_ROOT "${RAKNET_PATCHED_ROOT}")
if(NOT EXISTS "${RAKNET_ROOT}/Source/RakPeer.cpp")
  message(FATAL_ERROR "RakNet source not found in ${RAKNET_ROOT}: run scripts/setup")
endif()
set(_raknet_sums "${CMAKE_CURRENT_LIST_DIR}/patches/raknet/patched.sha256")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_raknet_sums}")
file(STRINGS "${_raknet_sums}" _raknet_sum_lines)
foreach(line IN LISTS _raknet_sum_lines)
  if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
    message(FATAL_ERROR "${_raknet_sums}: not a checksum line: ${line}")
  endif()
  set(_want "${CMAKE_MATCH_1}")
  set(_file "${RAKNET_ROOT}/${CMAKE_MATCH_2}")
  set(_have "")
  if(EXISTS "${_file}")
    file(SHA256 "${_file}" _have)
  endif()
  if(NOT _have STREQUAL _want)
    message(FATAL_ERROR "${_file} is not the patched file (cmake/patches/raknet): run scripts/setup")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_file}")
endforeach()
set(_raknet_files BitStream CCRakNetSlidingWindow CCRakNetUDT DR_SHA1 DS_ByteQueue
    DS_HuffmanEncodingTree GetTime gettimeofday Itoa LinuxStrings LocklessTypes PluginInterface2
    RakMemoryOverride RakNetSocket2 RakNetStatistics RakNetTypes RakPeer RakSleep RakString RakThread
    Rand ReliabilityLayer SignaledEvent SimpleMutex SocketLayer StringCompressor StringTable
    SuperFastHash TCPInterface WSAStartupSingleton)
set(_raknet_sources)
foreach(f IN LISTS _raknet_files)
  list(APPEND _raknet_sources "${RAKNET_ROOT}/Source/${f}.cpp")
endforeach()
add_library(deps_raknet STATIC ${_raknet_sources})
# IPv6 changes RakNet's address layout, so every user compiles with the same definition. Its own
# sources need the three system names that the IPv6 code uses without including them.
target_compile_definitions(deps_raknet PUBLIC RAKNET_SUPPORT_IPV6=1)
target_compile_options(deps_raknet PRIVATE -w "SHELL:-include netdb.h" "SHELL:-include strings.h"
                       -D_stricmp=strcasecmp)
set_target_properties(deps_raknet PROPERTIES CXX_STANDARD 11 CXX_EXTENSIONS ON)
# The reliability layer copies a received split message's priority into the whole message, a field
# it never sets for a received part (garbage) and never reads on the receiving side: the sanitized
# build's enum check would stop there, inside the library, on any split message from the network.
# (A no-op without -fsanitize.)
set_source_files_properties("${RAKNET_ROOT}/Source/ReliabilityLayer.cpp" PROPERTIES COMPILE_OPTIONS -fno-sanitize=enum)
target_include_directories(deps_raknet SYSTEM PUBLIC "${RAKNET_ROOT}/Source")
target_link_libraries(deps_raknet PUBLIC Threads::Threads)
add_library(deps::raknet ALIAS deps_raknet)

# Tests and benchmarks
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
include(GoogleTest)
