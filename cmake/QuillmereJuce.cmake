# JUCE's module code is compiled exactly once, into quillmere_juce. Everything
# else links that library, never a juce::juce_* module target.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(QUILLMERE_JUCE_SYSTEM REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

set(QUILLMERE_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_cryptography
    juce_audio_basics juce_audio_devices juce_audio_formats juce_graphics)
if(QUILLMERE_GUI)
    list(APPEND QUILLMERE_JUCE_MODULES
        juce_gui_basics juce_gui_extra juce_audio_processors juce_audio_utils)
endif()

add_library(quillmere_juce STATIC ${CMAKE_SOURCE_DIR}/cmake/juce_library_anchor.cpp)
foreach(module IN LISTS QUILLMERE_JUCE_MODULES)
    target_link_libraries(quillmere_juce PRIVATE juce::${module})
endforeach()
target_link_libraries(quillmere_juce
    PUBLIC juce::juce_recommended_config_flags PkgConfig::QUILLMERE_JUCE_SYSTEM)
target_compile_definitions(quillmere_juce PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_XRANDR=1
    JUCE_APPLICATION_NAME_STRING="Quillmere"
    JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")
target_compile_definitions(quillmere_juce INTERFACE
    $<TARGET_PROPERTY:quillmere_juce,COMPILE_DEFINITIONS>)
target_include_directories(quillmere_juce INTERFACE
    $<TARGET_PROPERTY:quillmere_juce,INCLUDE_DIRECTORIES>)
