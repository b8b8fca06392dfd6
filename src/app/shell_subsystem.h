#pragma once

#include <QObject>
#include <QString>

namespace vantor {

class ShellStepTable;

// One subsystem of the main window (the line catalogue, the network configuration, the
// connection, ...): it holds its controllers and state, drives the controls it is given, and
// declares which steps of the window's creation, first show, close and menus it carries out.
// The shell adopts it, owns it from then on and runs its steps at their places.
class ShellSubsystem : public QObject {
    Q_OBJECT

public:
    explicit ShellSubsystem(const QString& name, QObject* parent = nullptr)
        : QObject(parent), m_name(name) {}

    QString name() const { return m_name; }

    // Called once, when the shell adopts the subsystem.
    virtual void declareSteps(ShellStepTable& steps) = 0;

private:
    QString m_name;
};

} // namespace vantor
