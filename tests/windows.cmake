# The Windows build's tests: the non-window test programs, each run through Wine in a prefix
# that the test run makes first (the "wine_prefix" fixture).
set(VANTREL_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
set(VANTREL_WINE_ENV "WINEPREFIX=${VANTREL_WINEPREFIX}" "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml=" "DISPLAY=" "VANTREL_BIN_DIR=${PROJECT_BINARY_DIR}")
add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot -i)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${VANTREL_WINE_ENV}"
  TIMEOUT 300)

# `excluded`: files that need Linux or liblz4 (their cases run in the Linux build).
function(vantrel_wine_test name dir libs excluded)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  foreach(x ${excluded})
    list(FILTER srcs EXCLUDE REGEX "/${x}$")
  endforeach()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${libs} vantrel_platform_fakes GTest::gtest GTest::gmock
    GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    VANTREL_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
    VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VANTREL_BIN_DIR="${PROJECT_BINARY_DIR}")
  # One ctest entry per program: Wine's start costs more than most of the cases.
  add_test(NAME ${name} COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine
    ENVIRONMENT "${VANTREL_WINE_ENV}" TIMEOUT 600)
endfunction()

vantrel_wine_test(test_windows_platform platform/windows "vantrel_shell;ws2_32" "")
vantrel_wine_test(test_combat combat vantrel_combat "")
vantrel_wine_test(test_trackers trackers vantrel_trackers "")
vantrel_wine_test(test_protocol protocol vantrel_protocol "lz4block_test.cpp")

# The report on the demo recording, byte for byte what the Linux build prints.
add_test(NAME windows_report COMMAND ${CMAKE_COMMAND} -DEMU=${CMAKE_CROSSCOMPILING_EMULATOR}
  -DEXE=$<TARGET_FILE:vantrel> -DCAPTURE=${PROJECT_SOURCE_DIR}/samples/raid.pcap
  -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/raid_report.txt
  -P ${CMAKE_CURRENT_SOURCE_DIR}/report_bytes.cmake)
set_tests_properties(windows_report PROPERTIES FIXTURES_REQUIRED wine
  ENVIRONMENT "${VANTREL_WINE_ENV}" TIMEOUT 300)
vantrel_wine_test(test_shell shell vantrel_shell "")
vantrel_wine_test(test_capture capture vantrel_capture "")
# The end-to-end and dungeon-run cases replay synthesized captures (the synthesizer needs liblz4)
# and the completion and online-service cases talk to stand-in HTTPS services (OpenSSL), the
# presence cases to a stand-in chat client on a Unix socket; the replay clip and side alert cases
# need the streaming program in a Linux network namespace or the stand-in WebSocket server and chat
# service on POSIX sockets: they stay in the Linux build.
vantrel_wine_test(test_hub hub vantrel_hub
  "completion_test.cpp;rematch_e2e_test.cpp;replay_e2e_test.cpp;presence_tick_test.cpp;runs_session_test.cpp;online_test.cpp;clips_obs_test.cpp;side_alerts_test.cpp")
# The cases against the stand-in HTTPS services (their certificates are OpenSSL's: the client,
# the account, boss sharing, error reports, the updater, the party lookup), the signing keys made
# by OpenSSL and its answers for small-order keys, the release unpacker (the Windows build has
# none) and the throw-site frames (it records none) stay in the Linux build.
vantrel_wine_test(test_online online vantrel_online
  "account_test.cpp;bossshare_test.cpp;crash_test.cpp;ed25519_openssl_test.cpp;http_test.cpp;multipart_upload_test.cpp;party_test.cpp;service_test.cpp;unpack_test.cpp;updater_test.cpp")
# The upload form reader is the test's own, portable code.
target_sources(test_online PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fakes/multipart_parser.cpp)
# Pages read back with libxml2, cards made by Chromium, speech by espeak-ng, the chat services on
# the stand-in HTTPS service, the chat client on a Unix socket, the stand-in WebSocket server on
# POSIX sockets, the streaming program in a network namespace, and the streaming pages' server
# (Debian's HTTP server library keeps its code in a Linux shared library, so the Windows program
# links no such server yet) stay in the Linux build.
vantrel_wine_test(test_outputs outputs vantrel_outputs
  "cards_test.cpp;clips_test.cpp;notify_test.cpp;obs_server_test.cpp;obs_studio_test.cpp;presence_test.cpp;report_page_test.cpp;session_card_test.cpp;tts_test.cpp")
