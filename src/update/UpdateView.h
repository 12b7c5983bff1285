#pragma once

#include "platform/text/UserInterface.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace norvex {

struct ManifestResult;

// What an error of a run comes from, for the scripts that read the
// console's events: whether to retry later, call the vendor or fix the
// machine.
enum class FailureKind {
    Network,      // the manifest or an archive could not be fetched
    Trust,        // a signature, a hash or a release check refused it
    Release,      // the release itself is broken: a damaged archive, refused names, a
                  // listed archive the server does not have (404, 410)
    Disk,         // the installation folder is missing or full, or an I/O error
    Permission,   // the installation folder or a file in it may not be written
    Busy,         // another updater holds the installation
    Interrupted,  // the person asked to stop
    Internal,     // none of these: a fault of the updater
};

// A failure that ends a run, as the person is told of it: the box's text,
// and for the scripts that read the console its kind, the address and the
// transfer's own reason.
struct Failure {
    FailureKind kind = FailureKind::Internal;
    QString text;
    QString address = {};
    QString reason = {};
    // Busy: the running programs that hold files the update must replace.
    QStringList programs = {};
};

// What an update run shows to the person and asks of them: the one door
// from the engine to a front end. The boxes, the password box and the busy
// state come from UserInterface, which the transfers use too.
//
// Every call comes from the run's thread and returns when it has been
// carried out; a front end with a thread of its own (the window) carries each
// call over to it. The action, the note and the step progress must be
// shown by every front end; the calls after them have do-nothing defaults:
// they are for front ends that show more than the window's texts.
class UpdateView : public UserInterface {
public:
    // The current action ("正在下载新版本文件...").
    virtual void showAction(const QString& text) = 0;
    // The version note ("从旧版本( ... )升级到新版本( ... )").
    virtual void showNote(const QString& text) = 0;
    // The step progress: a range of 0 to maximum standing at its first step,
    // one step more, and back to 0 at the end of every run.
    virtual void setUpProgress(int maximum) = 0;
    virtual void stepProgress() = 0;
    virtual void resetProgress() = 0;

    // The manifest has been read (localVersion: the installed version).
    virtual void manifestArrived(const ManifestResult& /*manifest*/, const QString& /*localVersion*/,
                                 const QStringList& /*downloads*/) {}
    // Download number (from 1) of count begins.
    virtual void downloadStarted(const QString& /*entry*/, int /*number*/, int /*count*/) {}
    // Bytes of the download under way: received so far, and the size the
    // server announced (0 while none is known). Called often; a front end
    // thins it out as it needs.
    virtual void transferProgress(std::uint64_t /*received*/, std::uint64_t /*total*/) {}
    // The download has arrived whole, bytes long.
    virtual void downloadFinished(const QString& /*entry*/, std::uint64_t /*bytes*/) {}
    // The archive is fetched as its delta instead of whole: delta as the
    // manifest lists it, bytes its size. The download's other calls follow
    // as for the archive, with the delta's bytes.
    virtual void deltaStarted(const QString& /*entry*/, const QString& /*delta*/, std::uint64_t /*bytes*/) {}
    // The delta does not fit this installation (why): the archive is
    // fetched whole after all, its download started afresh.
    virtual void deltaFallback(const QString& /*entry*/, const QString& /*why*/) {}
    // The archive's entries are being extracted into the staging folder.
    virtual void extractionStarted(const QString& /*entry*/) {}
    // Everything is staged: the files are being moved into the installation.
    virtual void commitStarted() {}

    // Before the archives are fetched: whether to go on, for a front end
    // that confirms the update itself (the window's button already did).
    // Asked only when there is something to download.
    virtual bool confirmUpdate(const QStringList& /*downloads*/) { return true; }

    // A failure that ends the run. The default shows its text in an error
    // box, as the window does; a front end that reports more overrides it.
    virtual void showFailure(const Failure& failure) {
        messageBox(failure.text, kBoxCaption, kBoxError);
    }

    // Before the commit: the running programs that hold files the update
    // must replace. True when the person has closed them and the run is to
    // look again; false to give up (the run then ends as busy). The default
    // asks in a yes/no box with the text given.
    virtual bool retryAfterClosing(const QStringList& /*programs*/, const QString& question) {
        return messageBox(question, QStringLiteral("系统提示"), kBoxQuestion) == kAnswerYes;
    }

    // The error log at path could not take the line of the failure just
    // told (reason: why). True when the front end has said so itself and the
    // run goes on as it would have; false (the default) when the failure to
    // write it is to be raised as an error of its own.
    virtual bool errorLogNotWritten(const QString& /*path*/, const QString& /*reason*/) {
        return false;
    }
};

}  // namespace norvex
