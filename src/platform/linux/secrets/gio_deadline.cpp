/*
 * Runs a watchdog thread that cancels the GCancellable unless the destructor sets m_done before
 * the timeout. The destructor wakes and joins that thread before dropping the reference, as the
 * thread still uses it.
 */
#include "platform/linux/secrets/gio_deadline.h"

namespace vantor {

GioDeadline::GioDeadline(std::chrono::milliseconds timeout)
    : m_cancellable(g_cancellable_new()), m_watchdog([this, timeout] {
          // The thread starts during member initialisation, so m_watchdog must stay declared after
          // the members used here.
          std::unique_lock lock(m_mutex);
          if (!m_finished.wait_for(lock, timeout, [this] { return m_done; }))
              g_cancellable_cancel(m_cancellable);
      }) {}

GioDeadline::~GioDeadline() {
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_finished.notify_one();
    m_watchdog.join();
    g_object_unref(m_cancellable);
}

} // namespace vantor
