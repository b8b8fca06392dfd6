// A writer for tst_registry_kill: stores values in the hive folder named on its command line and,
// after each write has returned, prints the value's name. It stops by itself after a while so that
// it can never outlive a failed test for long; the test kills it long before.

#include "platform/linux/registry/file_registry.h"
#include "registry_kill_values.h"

#include <QElapsedTimer>
#include <cstdio>

using namespace vantor;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HIVE-FOLDER NAME-PREFIX\n", argv[0]);
        return 2;
    }
    FileRegistry store(QString::fromLocal8Bit(argv[1]));
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const auto root = RegistryRoot::CurrentUser;
    try {
        if (!store.createKey(root, killedWriterKey()))
            return 1;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 100000 && clock.elapsed() < 60000; ++i) {
            const QString name = prefix + QString::number(i);
            store.setValue(root, killedWriterKey(), name,
                           RegistryValue::string(killedWriterText(name)));
            std::printf("%s\n", name.toUtf8().constData());
            std::fflush(stdout);
        }
    } catch (const RegistryError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
