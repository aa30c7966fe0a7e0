#pragma once

#include <QObject>
#include <QVector>

class Ui_MainWindow;

// Registry of test suites. The main window registers one suite; the hook that would run them
// is empty, so nothing in the program runs a test.
class KaeTestSuit : public QObject
{
    Q_OBJECT
public:
    explicit KaeTestSuit(QObject *parent);
};

class KaeMainWinTestSuit : public KaeTestSuit
{
    Q_OBJECT
public:
    KaeMainWinTestSuit(Ui_MainWindow *form, QObject *parent);

    Ui_MainWindow *form() const { return m_form; }

private:
    Ui_MainWindow *m_form; // not owned
};

class KaeUnitTestInstance : public QObject
{
    Q_OBJECT
public:
    explicit KaeUnitTestInstance(QObject *parent);

    // Made during static initialisation; never null once main runs, never deleted.
    static KaeUnitTestInstance *instance();

    // The registry does not own the suite.
    void addSuite(KaeTestSuit *suite);
    void runTests();

    const QVector<KaeTestSuit *> &suites() const { return m_suites; }

private:
    QVector<KaeTestSuit *> m_suites;
};
