#pragma once

#include <QString>
#include <cstdio>

namespace vantor::dialcli {

// The line changer's account of what happens, one line per event on standard output:
//
//   connected LINE LOCAL REMOTE IFACE   a line is up (LINE may hold spaces; the rest never do)
//   changing LINE                       a change of line has taken the old link down and
//                                       dials LINE
//   dropped CODE [TEXT]                 the link went down on its own (CODE 0, no text: no
//                                       reason given)
//   failed CODE TEXT                    a dial ended without a link
//   disconnected                        the connection was taken down
//   message TEXT                        what the window would show in a message box
//   warning TEXT                        what it would show in a warning box
//   error TEXT                          why the changer cannot go on (it then exits non-zero)
//
// With JSON on, each event is one object instead, {"event": "connected", "line": ..., "local":
// ..., "remote": ..., "interface": ...} and so on. Nothing secret is ever given to it.
class EventPrinter {
public:
    explicit EventPrinter(bool json, std::FILE* out = stdout) : m_json(json), m_out(out) {}

    void connected(const QString& line, const QString& local, const QString& remote,
                   const QString& interfaceName);
    void changing(const QString& line);
    void dropped(int code, const QString& text);
    void failed(int code, const QString& text);
    void disconnected();
    void message(const QString& text);
    void warning(const QString& text);
    void error(const QString& text);

    // Nothing more is printed: what a stop cut short (a sign-in's requests) is no event.
    void mute() { m_muted = true; }

private:
    void print(const QString& plain, const QString& json);

    bool m_json;
    std::FILE* m_out;
    bool m_muted = false;
};

} // namespace vantor::dialcli
