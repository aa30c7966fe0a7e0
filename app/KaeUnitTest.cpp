/*
 * Keeps one process-wide list of test-suite pointers. The instance is built before main runs, and
 * addSuite appends in call order without checking for duplicates or null.
 */
#include "KaeUnitTest.h"

KaeTestSuit::KaeTestSuit(QObject *parent)
    : QObject(parent)
{
}

KaeMainWinTestSuit::KaeMainWinTestSuit(Ui_MainWindow *form, QObject *parent)
    : KaeTestSuit(parent)
    , m_form(form)
{
}

namespace {
KaeUnitTestInstance *g_unitTestInstance = new KaeUnitTestInstance(nullptr);
}

KaeUnitTestInstance::KaeUnitTestInstance(QObject *parent)
    : QObject(parent)
{
}

KaeUnitTestInstance *KaeUnitTestInstance::instance()
{
    return g_unitTestInstance;
}

void KaeUnitTestInstance::addSuite(KaeTestSuit *suite)
{
    m_suites.append(suite);
}

void KaeUnitTestInstance::runTests()
{
}
