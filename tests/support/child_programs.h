#pragma once

// Real child processes under chosen program names: copies of a test's helper program (which runs
// until killed) in a temporary folder.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

class ChildPrograms {
public:
    explicit ChildPrograms(const QString& helper) : m_helper(helper) {}
    ~ChildPrograms() {
        for (const auto& child : m_children) {
            child->kill();
            child->waitForFinished(10000);
        }
    }

    // The helper copied as `name` into the temporary folder, started with `arguments`; null
    // when it cannot be started. Returns once the helper runs: a process still in exec has no
    // command line yet.
    QProcess* start(const QString& name, const QStringList& arguments) {
        const QString program = m_folder.filePath(name);
        if (!QFile::exists(program) &&
            !(QFile::copy(m_helper, program) &&
              QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner)))
            return nullptr;
        auto child = std::make_unique<QProcess>();
        child->start(program, arguments);
        if (!child->waitForStarted(10000) || !child->waitForReadyRead(10000))
            return nullptr;
        m_children.push_back(std::move(child));
        return m_children.back().get();
    }

    QString path(const QString& name) const { return m_folder.filePath(name); }

private:
    QString m_helper;
    QTemporaryDir m_folder;
    std::vector<std::unique_ptr<QProcess>> m_children;
};
