#pragma once

#include "app/shell_step.h"

#include <QString>
#include <QStringList>
#include <array>
#include <functional>

namespace vantor {

struct ConnectionRecord;

// Who carries out each step of the main window's life. Every subsystem of the main window
// declares the steps it owns; the shell runs them in its fixed order. A step has exactly one
// owner: a second declaration is a wiring fault, refused and logged. A step without an owner is
// no silent no-op either: the shell logs it every time it comes up, and unowned() lists it for
// the test that checks the program's set of subsystems.
class ShellStepTable {
public:
    using Body = std::function<void()>;

    // Records `owner` as the subsystem that carries out `step`; false when it already has one.
    bool declare(ShellStep step, const QString& owner, Body body);
    // The connection record whose connected flag the close question and the exit command read.
    bool declareConnection(const QString& owner, const ConnectionRecord& record);

    QString ownerOf(ShellStep step) const; // empty when none
    // The body of an owned step, else null.
    const Body* body(ShellStep step) const;
    // Null until the connection subsystem declared its record.
    const ConnectionRecord* connection() const { return m_connection; }

    // Steps without an owner, by name, in running order; "connection record" when none was
    // declared.
    QStringList unowned() const;

private:
    struct Entry {
        QString owner;
        Body body;
    };
    std::array<Entry, shellStepCount> m_entries;
    QString m_connectionOwner;
    const ConnectionRecord* m_connection = nullptr;
};

} // namespace vantor
