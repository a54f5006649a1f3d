#include "platform/win32/screen/live_window.h"

#include <SDL2/SDL.h>

#if defined(__SANITIZE_ADDRESS__)
#define JEX_WITH_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JEX_WITH_LSAN 1
#endif
#endif
// SDL's display back ends (X11, D-Bus) keep some memory for the life of the
// process; under the leak checker what SDL allocates is not counted as ours.
#ifdef JEX_WITH_LSAN
#include <sanitizer/lsan_interface.h>
#define JEX_SDL_CALLS __lsan::ScopedDisabler sdlCalls
#else
#define JEX_SDL_CALLS \
    do {              \
    } while (false)
#endif

#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/input.h"

namespace win32::screen {

namespace {

WPARAM VirtualKey(SDL_Keycode key)
{
    switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_TAB: return VK_TAB;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_HOME: return VK_HOME;
    case SDLK_END: return VK_END;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    default: return 0;
    }
}

}  // namespace

struct LiveWindow::Impl {
    detail::DesktopState *state = nullptr;
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    std::uint64_t shown = ~std::uint64_t{0};
    bool closed = false;

    ~Impl()
    {
        JEX_SDL_CALLS;
        if (texture != nullptr) {
            SDL_DestroyTexture(texture);
        }
        if (renderer != nullptr) {
            SDL_DestroyRenderer(renderer);
        }
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

LiveWindow::LiveWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LiveWindow::~LiveWindow() = default;

std::unique_ptr<LiveWindow> LiveWindow::Open(detail::DesktopState &state, std::string &error)
{
    JEX_SDL_CALLS;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->state = &state;
    const std::string title = std::string("jex - ") + WindowsKindName(state.settings.kind);
    impl->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    state.settings.width, state.settings.height, 0);
    if (impl->window != nullptr) {
        impl->renderer = SDL_CreateRenderer(impl->window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (impl->renderer != nullptr) {
        impl->texture = SDL_CreateTexture(impl->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING,
                                          state.settings.width, state.settings.height);
    }
    if (impl->texture == nullptr) {
        error = SDL_GetError();
        return nullptr;
    }
    SDL_StartTextInput();
    return std::unique_ptr<LiveWindow>(new LiveWindow(std::move(impl)));
}

// COLORREF is 0x00BBGGRR, which is ABGR8888 with the alpha byte zero;
// the renderer ignores alpha without blending.
void LiveWindow::Present()
{
    JEX_SDL_CALLS;
    Impl &m = *impl_;
    const Framebuffer &screen = m.state->screen;
    if (m.shown == screen.generation()) {
        return;
    }
    m.shown = screen.generation();
    SDL_UpdateTexture(m.texture, nullptr, screen.pixels().data(), screen.width() * 4);
    SDL_RenderClear(m.renderer);
    SDL_RenderCopy(m.renderer, m.texture, nullptr, nullptr);
    SDL_RenderPresent(m.renderer);
}

bool LiveWindow::WaitForInput()
{
    Impl &m = *impl_;
    const std::size_t before = m.state->posted.size();
    while (!m.closed && m.state->posted.size() == before) {
        SDL_Event e;
        int got = 0;
        {
            JEX_SDL_CALLS;
            got = SDL_WaitEventTimeout(&e, 100);
        }
        if (got == 0) {
            continue;
        }
        switch (e.type) {
        case SDL_QUIT: m.closed = true; break;
        case SDL_MOUSEMOTION: InputMouseMove(e.motion.x, e.motion.y); break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT) {
                InputMouseButton(e.button.x, e.button.y, e.type == SDL_MOUSEBUTTONDOWN, e.button.clicks == 2);
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (e.type == SDL_KEYDOWN && (e.key.keysym.mod & KMOD_ALT) != 0 && e.key.keysym.sym >= 'a' &&
                e.key.keysym.sym <= 'z') {
                InputSysChar(static_cast<char>(e.key.keysym.sym));
            } else if (const WPARAM vk = VirtualKey(e.key.keysym.sym); vk != 0) {
                InputKey(vk, e.type == SDL_KEYDOWN);
            }
            break;
        case SDL_TEXTINPUT:
            if ((SDL_GetModState() & KMOD_ALT) != 0) {
                break;  // taken as a mnemonic at the key press
            }
            for (const char *c = e.text.text; *c != '\0'; ++c) {
                if (static_cast<unsigned char>(*c) < 0x80) {
                    InputChar(*c);
                }
            }
            break;
        case SDL_WINDOWEVENT: m.shown = ~std::uint64_t{0}; Present(); break;
        default: break;
        }
    }
    return !m.closed;
}

}  // namespace win32::screen
