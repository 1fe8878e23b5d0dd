// The headers every test program of widgets reads, compiled once for all of
// them (kelvo_test_precompiled_headers in cmake/KelvoTargets.cmake). Any thread.
// QtTest stays out: its headers test which Qt modules the program links.
#pragma once

#include "support/PrecompiledTest.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QWidget>
