#include <QCoreApplication>
#include <QTextStream>

#include "Model.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << mirvelta::versionText() << ' ' << MIRVELTA_VERSION << '\n';
    return 0;
}
