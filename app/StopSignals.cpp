/*
 * Takes SIGINT and SIGTERM on a thread of its own through sigwait and records the stop in an
 * atomic flag. While a StopSignalsScope has registered a machine, it also posts the tray's Exit to
 * that machine, so the exit runs in the pump. The mutex keeps the scope's register and release
 * from racing the thread's post.
 */
#include "app/StopSignals.h"

#include "core/Program.h"
#include "core/frmMain.h"
#include "platform/system/Machine.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace m_Main {

namespace {

std::atomic<bool> g_stop{false};
std::mutex g_mutex;
sys::Machine* g_machine = nullptr;  // guarded by g_mutex

} // namespace

void TakeStopSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        std::thread([stops] {
            for (;;) {
                int sig = 0;
                // A failed wait is retried. A repeated signal posts Exit again, which acts only
                // while the main form is still loaded.
                if (sigwait(&stops, &sig) != 0) continue;
                g_stop = true;
                std::lock_guard lock(g_mutex);
                if (g_machine)
                    g_machine->post([] {
                        if (MainForm && MainForm->IsLoaded()) MainForm->m_frmSysTray_MenuClick("Exit");
                    });
            }
        }).detach();
    });
}

bool StopSignalled() { return g_stop; }

StopSignalsScope::StopSignalsScope(sys::Machine& machine) {
    std::lock_guard lock(g_mutex);
    g_machine = &machine;
}

// The stop thread lets go of the machine before it ends.
StopSignalsScope::~StopSignalsScope() {
    std::lock_guard lock(g_mutex);
    g_machine = nullptr;
}

} // namespace m_Main
