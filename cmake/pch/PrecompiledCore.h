// The headers most units of the Qt Core targets under src/ read, compiled
// once per family of targets (cmake/KelvoPrecompiled.cmake). Any thread.
#pragma once

#include "Precompiled.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
