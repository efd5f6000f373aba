// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QObject>

// Turns SIGINT and SIGTERM into a Qt signal delivered in the event loop.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);

Q_SIGNALS:
    void stopRequested();
};
