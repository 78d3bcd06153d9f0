# The Windows build's dependencies. The header-only libraries come from the Debian packages'
# headers, seen through a folder of links so that no other host header reaches the cross
# compiler; zlib and libgcrypt are Debian's mingw-w64 builds, linked statically.
set(VANTREL_HOST_HEADERS ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VANTREL_HOST_HEADERS})
foreach(h fmt nlohmann CLI httplib.h)
  if(NOT EXISTS /usr/include/${h})
    message(FATAL_ERROR "/usr/include/${h} is missing: run scripts/bootstrap")
  endif()
  file(CREATE_LINK /usr/include/${h} ${VANTREL_HOST_HEADERS}/${h} SYMBOLIC)
endforeach()

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${VANTREL_HOST_HEADERS})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${VANTREL_HOST_HEADERS})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${VANTREL_HOST_HEADERS})
add_library(vantrel_httplib INTERFACE)
target_include_directories(vantrel_httplib SYSTEM INTERFACE ${VANTREL_HOST_HEADERS})
target_link_libraries(vantrel_httplib INTERFACE ws2_32 crypt32)

# Linked in: no zlib1.dll beside the program.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_library(GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt REQUIRED)
find_library(GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error REQUIRED)
add_library(vantrel_gcrypt INTERFACE)
target_link_libraries(vantrel_gcrypt INTERFACE ${GCRYPT_LIBRARY} ${GPG_ERROR_LIBRARY} ws2_32)

# Windows 10 interfaces (GetTickCount64, the extended TCP table, WinHTTP's options).
# NOGDI: its ERROR macro would rename members of ours.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN NOGDI
  UNICODE _UNICODE _FILE_OFFSET_BITS=64
  # localtime_r and the other reentrant C calls of the runtime.
  _POSIX_THREAD_SAFE_FUNCTIONS=200112L)
