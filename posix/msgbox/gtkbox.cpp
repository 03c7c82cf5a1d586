// The message box as the desktop's own dialog: GTK 3's GtkMessageDialog,
// which speaks X11 and Wayland, follows the desktop's theme and scaling and
// is accessible. GTK is loaded only when a box is about to be shown.
// SPDX-License-Identifier: MIT
#include "gtkbox.h"

#include <windows.h>

#include <dlfcn.h>

#include "base/dynload.h"
#include <stdlib.h>

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "consoleout.h"
#include "base/glibquiet.h"

namespace {

// A display that accepts the connection and never answers holds whoever
// opens it; the run waits this long for GTK to start, then goes on without.
const auto kStartLimit = std::chrono::seconds(5);

struct Gtk {
    decltype(&gtk_init_check) pfnInitCheck;
    decltype(&gtk_message_dialog_new) pfnMessageDialogNew;
    decltype(&gtk_window_set_title) pfnWindowSetTitle;
    decltype(&gtk_window_set_position) pfnWindowSetPosition;
    decltype(&gtk_window_set_keep_above) pfnWindowSetKeepAbove;
    decltype(&gtk_dialog_set_default_response) pfnDialogSetDefaultResponse;
    decltype(&gtk_dialog_run) pfnDialogRun;
    decltype(&gtk_widget_destroy) pfnWidgetDestroy;
    decltype(&gtk_image_new_from_icon_name) pfnImageNewFromIconName;
    decltype(&gtk_widget_show) pfnWidgetShow;
    void (*pfnMessageDialogSetImage)(GtkMessageDialog*, GtkWidget*);
    decltype(&gtk_events_pending) pfnEventsPending;
    decltype(&gtk_main_iteration) pfnMainIteration;
};

bool LoadGtk(Gtk& gtk)
{
    void* pLib = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);  // kept for the process
    return pLib != nullptr && BindSymbol(pLib, "gtk_init_check", gtk.pfnInitCheck) &&
           BindSymbol(pLib, "gtk_message_dialog_new", gtk.pfnMessageDialogNew) &&
           BindSymbol(pLib, "gtk_window_set_title", gtk.pfnWindowSetTitle) &&
           BindSymbol(pLib, "gtk_window_set_position", gtk.pfnWindowSetPosition) &&
           BindSymbol(pLib, "gtk_window_set_keep_above", gtk.pfnWindowSetKeepAbove) &&
           BindSymbol(pLib, "gtk_dialog_set_default_response", gtk.pfnDialogSetDefaultResponse) &&
           BindSymbol(pLib, "gtk_dialog_run", gtk.pfnDialogRun) &&
           BindSymbol(pLib, "gtk_widget_destroy", gtk.pfnWidgetDestroy) &&
           BindSymbol(pLib, "gtk_image_new_from_icon_name", gtk.pfnImageNewFromIconName) &&
           BindSymbol(pLib, "gtk_widget_show", gtk.pfnWidgetShow) &&
           BindSymbol(pLib, "gtk_message_dialog_set_image", gtk.pfnMessageDialogSetImage) &&
           BindSymbol(pLib, "gtk_events_pending", gtk.pfnEventsPending) &&
           BindSymbol(pLib, "gtk_main_iteration", gtk.pfnMainIteration);
}

// GTK lives on a thread of its own, which makes every GTK call: GTK wants one
// thread, and the run must be able to give up on a display that hangs GTK's
// start. The caller waits for each dialog, so the box stays modal.
class GtkThread {
public:
    enum class State { Starting, Ready, Failed };

    // Starts GTK once; whether it is ready, within the limit.
    bool Start()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_fStarted) {
            m_fStarted = true;
            try {
                std::thread([this] { Run(); }).detach();
            } catch (const std::system_error&) {
                m_state = State::Failed;
            }
        }
        m_cv.wait_for(lock, kStartLimit, [this] { return m_state != State::Starting; });
        if (m_state == State::Starting)
            m_state = State::Failed;  // hung in the display's handshake: never asked again
        return m_state == State::Ready;
    }

    // Shows one dialog and waits until it is dismissed.
    void Show(const std::string& text, const std::string& caption)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_text = text;
        m_caption = caption;
        m_fRequest = true;
        m_fDone = false;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_fDone; });
    }

private:
    void Run()
    {
        Gtk gtk = {};
        bool fReady = LoadGtk(gtk);
        if (fReady) {
            QuietGLib();  // GTK's and GDK's messages too
            fReady = gtk.pfnInitCheck(nullptr, nullptr) != FALSE;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_state == State::Starting)
            m_state = fReady ? State::Ready : State::Failed;
        m_cv.notify_all();
        if (m_state != State::Ready)
            return;
        while (true) {
            m_cv.wait(lock, [this] { return m_fRequest; });
            m_fRequest = false;
            std::string text = m_text;
            std::string caption = m_caption;
            lock.unlock();
            RunDialog(gtk, text, caption);
            lock.lock();
            m_fDone = true;
            m_cv.notify_all();
        }
    }

    static void RunDialog(const Gtk& gtk, const std::string& text, const std::string& caption)
    {
        GtkWidget* pDialog = gtk.pfnMessageDialogNew(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                     GTK_BUTTONS_OK, "%s", text.c_str());
        GtkWindow* pWindow = reinterpret_cast<GtkWindow*>(pDialog);
        GtkDialog* pAsDialog = reinterpret_cast<GtkDialog*>(pDialog);
        // GTK 3 draws no icon for the message type by itself: the error icon
        // is the one the box is asked for.
        GtkWidget* pIcon = gtk.pfnImageNewFromIconName("dialog-error", GTK_ICON_SIZE_DIALOG);
        gtk.pfnMessageDialogSetImage(reinterpret_cast<GtkMessageDialog*>(pDialog), pIcon);
        gtk.pfnWidgetShow(pIcon);
        gtk.pfnWindowSetTitle(pWindow, caption.c_str());
        gtk.pfnWindowSetPosition(pWindow, GTK_WIN_POS_CENTER);
        gtk.pfnWindowSetKeepAbove(pWindow, TRUE);
        gtk.pfnDialogSetDefaultResponse(pAsDialog, GTK_RESPONSE_OK);
        // OK, Enter, Escape and closing the window all end it.
        gtk.pfnDialogRun(pAsDialog);
        gtk.pfnWidgetDestroy(pDialog);
        // Let the window go from the screen before the run goes on.
        while (gtk.pfnEventsPending())
            gtk.pfnMainIteration();
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_fStarted = false;
    State m_state = State::Starting;
    bool m_fRequest = false;
    bool m_fDone = false;
    std::string m_text;
    std::string m_caption;
};

bool DisplayNamed()
{
    const char* szX = getenv("DISPLAY");
    const char* szWayland = getenv("WAYLAND_DISPLAY");
    return (szX != nullptr && *szX != '\0') || (szWayland != nullptr && *szWayland != '\0');
}

}  // namespace

int ShowWindowBox(const wchar_t* szText, const wchar_t* szCaption)
{
    if (!DisplayNamed())
        return -1;
    static GtkThread* s_pGtk = new GtkThread;  // its thread may outlive everything
    if (!s_pGtk->Start())
        return -1;
    s_pGtk->Show(Utf8FromWide(szText, szText != nullptr ? wcslen(szText) : 0),
                 Utf8FromWide(szCaption, szCaption != nullptr ? wcslen(szCaption) : 0));
    return IDOK;
}
