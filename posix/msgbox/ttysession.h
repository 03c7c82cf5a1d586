// The controlling terminal while a box is up, owned by one object: its
// settings, the alternate screen, the cursor hidden, what erases the box
// drawn on it (ttydrawing.h), and the signal handlers that put all of it
// back. Every way out (the box closed, an exception, a signal that ends or
// stops the process) gives the terminal back exactly as it was, through the
// same code.
// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>

#include <string>

class HeldSignals;
struct TerminalCapabilities;

class TerminalSession {
public:
    // Opens the controlling terminal and installs the handlers; Opened() is
    // false when the process has none.
    TerminalSession();
    // Puts the terminal back and the handlers as they were.
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    bool Opened() const { return m_fdTty >= 0; }
    int Fd() const { return m_fdTty; }
    // Readable once the terminal was resized or the process continued after
    // a stop: the box is to be drawn again. -1 when there was no descriptor
    // to spare for it: WakeMillis() is then how long to wait at most before
    // asking Drain().
    int WakeFd() const { return m_rgfdWake[0]; }
    int WakeMillis() const { return m_rgfdWake[0] >= 0 ? -1 : 100; }
    // Empties it; whether the terminal was resized or the process continued
    // since it was last asked.
    bool Drain();

    // Returns once this process's job is the terminal's foreground job. A
    // job in the background stops as the kernel stops one that touches the
    // terminal (SIGTTOU) until the shell brings it to the foreground.
    enum class Turn {
        Already,  // it was in the foreground
        Back,     // it is now, after waiting: the box is to be drawn again
        Never,    // nothing ever can bring it (its group is orphaned, or the
                  // terminal has hung up)
    };
    Turn WaitForForeground();

    // Sets the terminal up for the box, or again after a stop: keys one by
    // one without echo and without flow control, the alternate screen where
    // there is one and no other program holds the terminal, the cursor
    // hidden. Keys typed before the box first shows are dropped. False when
    // the terminal refuses (it has gone).
    bool SetUpForTheBox();

    // What the terminal can do; only once it has Opened().
    const TerminalCapabilities& Capabilities() const { return *m_pCaps; }
    // Whether the box is on the alternate screen, a screen of its own.
    bool OnAScreenOfItsOwn() const;

    // What the handlers know of the box on the terminal, which they erase
    // on every way out; the drawing tells each change while it holds the
    // signals off.
    bool BoxDrawn() const;        // drawn in place, to be erased by Erasure()
    bool BoxOverwritten() const;  // continued after a stop that left it up
    bool BoxPrinted() const;      // printed as plain lines since the last stop
    const char* Erasure() const;
    void NoteBoxDrawn(const HeldSignals&, const std::string& erase);
    void NoteBoxErased(const HeldSignals&);
    void NoteBoxPrinted(const HeldSignals&);

private:
    int m_fdTty = -1;
    int m_rgfdWake[2] = {-1, -1};
    int m_cWakes = 0;
    const TerminalCapabilities* m_pCaps = nullptr;
};

// Holds off the signals whose handlers put the session's terminal back,
// for as long as it lives.
class HeldSignals {
public:
    explicit HeldSignals(const TerminalSession& session);
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t m_setOld;
};
