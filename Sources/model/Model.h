#pragma once
#include <QString>
namespace mirvelta {
QString versionText();
}
