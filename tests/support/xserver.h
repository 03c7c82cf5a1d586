// A real X server (Xvfb) of the test's own, on a display number of its own, and a
// watch on the windows that appear on it.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class XServer {
public:
    // With `fRequireAuthorization`, the server admits only clients that
    // bring a cookie that nobody here has: every client is refused.
    explicit XServer(bool fRequireAuthorization = false);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool Running() const { return m_pDisplay != nullptr || (m_fRefusing && !m_name.empty()); }
    std::string Env() const { return "DISPLAY=" + m_name; }

    // Waits for the next top-level window captioned `caption` to be mapped;
    // its id, or 0 after the limit.
    unsigned long WaitForWindow(const std::string& caption, int cMillisLimit);
    // Whether the window still exists.
    bool Exists(unsigned long window);
    // Gives the window the focus and presses `key` (an X key name) in it.
    bool Press(unsigned long window, const std::string& key);
    // Saves the whole screen as a PNG.
    bool Screenshot(const std::string& path);

    // The ways a display goes from under its clients: the server ends at
    // once (its watch with it), a client is killed off as xkill does, or
    // another client destroys a window.
    void Kill();
    bool KillClient(unsigned long window);
    bool DestroyWindow(unsigned long window);
    // The server's own socket.
    std::string SocketPath() const { return "/tmp/.X11-unix/X" + m_name.substr(1); }

private:
    std::string NameOf(unsigned long window);
    std::string StartXvfb(int nDisplay);

    std::vector<unsigned long> m_mapped;
    bool m_fRefusing = false;
    std::string m_authFile;
    pid_t m_pid = -1;
    std::string m_name;
    struct _XDisplay* m_pDisplay = nullptr;
};
