// Qt Test from the Windows prefix, its moc run by the host's Qt: a queued
// signal across threads and a file saved over another, as the updater does.

#include <QObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

class Worker : public QObject
{
    Q_OBJECT
public slots:
    // Sends back the thread it ran on, so that the test can tell a queued call from a direct one.
    void work(int n) { emit done(n * 2, QThread::currentThread()); }
signals:
    void done(int result, QThread *on);
};

class VerifyQt : public QObject
{
    Q_OBJECT
signals:
    void start(int n);

private slots:
    void queuedAcrossThreads()
    {
        QThread thread;
        auto *worker = new Worker;
        worker->moveToThread(&thread);
        // The worker has no parent, as moveToThread demands, so the end of its thread is what
        // deletes it.
        connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        connect(this, &VerifyQt::start, worker, &Worker::work);
        int result = 0;
        QThread *ranOn = nullptr;
        // With this as the context the lambda runs on the test's thread, so the two locals need no
        // lock.
        connect(worker, &Worker::done, this, [&](int r, QThread *on) {
            result = r;
            ranOn = on;
        });
        thread.start();
        emit start(21);
        // Turns the event loop until the answer, 21 * 2, arrives; a plain comparison would still
        // see 0.
        QTRY_COMPARE(result, 42);
        QCOMPARE(ranOn, &thread);
        thread.quit();
        QVERIFY(thread.wait(10000));
    }

    void saveFileReplacesTheOldOne()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("VelmoraCostVersion.ini"));
        for (const QByteArray &text : {QByteArray("Ver2.1.3\n"), QByteArray("Ver2.2.0\n")}) {
            QSaveFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(text), qint64(text.size()));
            // Until here the text is in a temporary file; commit renames it over path, on the
            // second round over an existing file.
            QVERIFY(f.commit());
        }
        QFile back(path);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), QByteArray("Ver2.2.0\n"));
    }
};

QTEST_GUILESS_MAIN(VerifyQt)
#include "verify_qtest.moc"
