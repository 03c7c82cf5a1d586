/*
 * Shows an error box through an SDL2 library looked up at run time. ShowWindowBox first checks
 * that the environment names a display, then has LoadSdl resolve the functions, and only then
 * converts the texts and blocks in SDL's own box; a failure at any of these steps becomes -1.
 */
#include "sdlbox.h"

#include <windows.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <SDL_log.h>
#include <SDL_messagebox.h>

#include "consoleout.h"

namespace {

struct Sdl {
    decltype(&SDL_ShowSimpleMessageBox) pfnShowSimpleMessageBox = nullptr;
};

// Loaded once and kept: SDL may keep threads and connections of its own.
const Sdl* LoadSdl()
{
    // The initializer runs once even with concurrent callers, and a null result is kept too: after
    // a failed load, later calls do not try again.
    static const Sdl* s_pSdl = [] {
        static Sdl s_sdl;
        void* pLib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (pLib == nullptr)
            return static_cast<const Sdl*>(nullptr);
        auto pfnLogSetOutput = reinterpret_cast<decltype(&SDL_LogSetOutputFunction)>(
            dlsym(pLib, "SDL_LogSetOutputFunction"));
        s_sdl.pfnShowSimpleMessageBox = reinterpret_cast<decltype(&SDL_ShowSimpleMessageBox)>(
            dlsym(pLib, "SDL_ShowSimpleMessageBox"));
        if (s_sdl.pfnShowSimpleMessageBox == nullptr)
            return static_cast<const Sdl*>(nullptr);
        // SDL's own log goes to stderr; the program never writes there.
        if (pfnLogSetOutput != nullptr)
            pfnLogSetOutput([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
        return static_cast<const Sdl*>(&s_sdl);
    }();
    return s_pSdl;
}

bool DisplayNamed()
{
    // A variable that is set but empty counts as no display.
    const char* szX = getenv("DISPLAY");
    const char* szWayland = getenv("WAYLAND_DISPLAY");
    return (szX != nullptr && *szX != '\0') || (szWayland != nullptr && *szWayland != '\0');
}

}  // namespace

int ShowWindowBox(const wchar_t* szText, const wchar_t* szCaption)
{
    if (!DisplayNamed())
        return -1;
    const Sdl* pSdl = LoadSdl();
    if (pSdl == nullptr)
        return -1;
    // wcslen must not be given null, so a null text gets length 0.
    std::string text = Utf8FromWide(szText, szText != nullptr ? wcslen(szText) : 0);
    std::string caption = Utf8FromWide(szCaption, szCaption != nullptr ? wcslen(szCaption) : 0);
    if (pSdl->pfnShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(),
                                      nullptr) != 0)
        return -1;
    return IDOK;
}
