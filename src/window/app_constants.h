#pragma once

#include <QString>

inline const QString APP_NAME = QStringLiteral("Cratemoor");
inline const QString ORG_NAME = QStringLiteral("Tallowmere Software");
inline const QString VERSION = QStringLiteral("1.0.0");
