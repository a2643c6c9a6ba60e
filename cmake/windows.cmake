# Windows build (MinGW-w64 cross or MSVC): the adapters, Vantrel.exe, the
# adapter tests that run under Wine, and the end-to-end driver.
if(MSVC)
  add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
else()
  add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  # One executable with no companions: the C++ runtime, libgcc and winpthread go in statically.
  set(VANTREL_STATIC_LINK -static -static-libgcc -static-libstdc++)
endif()

# Only Known DLLs are imported (the loader takes those from System32 whatever
# the search order). Media Foundation, DXGI, Direct3D 11 and the multimedia
# timer are loaded from System32 at run time by common/win, so that a DLL
# planted beside Vantrel.exe is never loaded and a system without Media
# Foundation still starts the program. mfuuid and uuid are static GUIDs.
set(VANTREL_SYSTEM_LIBS
  ole32 oleaut32 uuid user32 gdi32 shell32 advapi32 kernel32 mfuuid)
# The adapter tests call the platform's functions directly as well.
set(VANTREL_TEST_SYSTEM_LIBS mfplat mfreadwrite d3d11 dxgi winmm)

add_library(vantrel_win STATIC ${VANTREL_WIN_SOURCES})
vantrel_target_defaults(vantrel_win)
target_link_libraries(vantrel_win PUBLIC vantrel_core ${VANTREL_SYSTEM_LIBS})

if(EXISTS ${CMAKE_SOURCE_DIR}/app/win/main.cpp)
  file(GLOB VANTREL_RESOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/win/*.rc)
  add_executable(Vantrel WIN32 ${CMAKE_SOURCE_DIR}/app/win/main.cpp ${VANTREL_RESOURCES})
  # The resource script embeds the manifest and the icon: a change to either
  # must rebuild it.
  set_source_files_properties(${VANTREL_RESOURCES} PROPERTIES
                              OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/app/win/vantrel.manifest;${CMAKE_SOURCE_DIR}/app/win/vantrel.ico")
  vantrel_target_defaults(Vantrel)
  target_link_libraries(Vantrel PRIVATE vantrel_win)
  target_link_options(Vantrel PRIVATE ${VANTREL_STATIC_LINK})
  if(MSVC)
    # The manifest comes from the resource script.
    target_link_options(Vantrel PRIVATE /MANIFEST:NO)
  else()
    # The entry is wWinMain; MinGW's start-up code looks for it only with -municode.
    target_link_options(Vantrel PRIVATE -municode)
  endif()
endif()

# GoogleTest from the sources Debian ships, built with this toolchain.
set(VANTREL_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest source tree")
if(EXISTS ${VANTREL_GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VANTREL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  file(GLOB VANTREL_WIN_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/win/*.cpp)
  add_executable(vantrel_win_tests ${VANTREL_WIN_TEST_SOURCES})
  vantrel_target_defaults(vantrel_win_tests)
  target_link_libraries(vantrel_win_tests PRIVATE vantrel_win ${VANTREL_TEST_SYSTEM_LIBS} gtest gmock gtest_main)
  target_link_options(vantrel_win_tests PRIVATE ${VANTREL_STATIC_LINK})
endif()

file(GLOB VANTREL_E2E_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.cpp)
if(VANTREL_E2E_SOURCES)
  add_executable(vantrel_e2e ${VANTREL_E2E_SOURCES})
  vantrel_target_defaults(vantrel_e2e)
  target_link_libraries(vantrel_e2e PRIVATE ${VANTREL_SYSTEM_LIBS})
  target_link_options(vantrel_e2e PRIVATE ${VANTREL_STATIC_LINK})
  if(NOT MSVC)
    # The driver's entry is wmain (wide arguments); MinGW needs -municode for it.
    target_link_options(vantrel_e2e PRIVATE -municode)
  endif()

  # A stand-in mfplat.dll that the end-to-end run plants beside Vantrel.exe:
  # loading it leaves a marker file, so the run can tell that it never was.
  add_library(planted_mfplat SHARED ${CMAKE_SOURCE_DIR}/tests/e2e/planted/planted_mfplat.cpp)
  set_target_properties(planted_mfplat PROPERTIES OUTPUT_NAME mfplat PREFIX ""
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/planted)
  vantrel_target_defaults(planted_mfplat)
  target_link_options(planted_mfplat PRIVATE ${VANTREL_STATIC_LINK})
endif()

# The recording rig: a whole recording in real time under Wine, on the real
# worker, platform and adapters, with stand-ins for the desktop duplication
# and the sink writer (tests/rig/).
file(GLOB VANTREL_RIG_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/rig/*.cpp)
if(VANTREL_RIG_SOURCES AND TARGET gtest_main)
  add_executable(vantrel_rig ${VANTREL_RIG_SOURCES})
  vantrel_target_defaults(vantrel_rig)
  target_link_libraries(vantrel_rig PRIVATE vantrel_win gtest gtest_main)
  target_link_options(vantrel_rig PRIVATE ${VANTREL_STATIC_LINK})
endif()
