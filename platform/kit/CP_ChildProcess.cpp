#include "kit/CP_ChildProcess.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>

namespace {

// A start either succeeds or fails as soon as the child's exec has run; this only bounds a
// machine so loaded that the fork itself stalls.
constexpr int kStartWaitMs = 10000;

std::string StartFailureText(QProcess& process) { return process.errorString().toStdString(); }

}  // namespace

struct CP_ChildProcess::CallState {
  bool alive = true;
  int depth = 0;
};

CP_ChildProcess::CP_ChildProcess(Listener* listener)
    : listener_(listener), calls_(std::make_shared<CallState>()) {}

CP_ChildProcess::~CP_ChildProcess() {
  calls_->alive = false;
  Stop();
  // Deleted from inside one of its own notices, the Qt object must outlive the signal that is
  // being delivered.
  if (calls_->depth > 0 && process_) process_.release()->deleteLater();
}

bool CP_ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& workingFolder, std::string* error) {
  if (error) error->clear();
  if (process_) {
    if (error) *error = "a child was already started";
    return false;
  }
  process_ = std::make_unique<QProcess>();
  QProcess& p = *process_;
  QStringList args;
  for (const std::string& a : arguments) args << QString::fromStdString(a);
  p.setProgram(QString::fromStdString(program));
  p.setArguments(args);
  if (!workingFolder.empty()) p.setWorkingDirectory(QString::fromStdString(workingFolder));
  // A tool that reads its input sees its end at once instead of waiting for a writer.
  p.setStandardInputFile(QProcess::nullDevice());
  p.setProcessChannelMode(QProcess::SeparateChannels);

  // Ended: nothing to read.
  QObject::connect(&p, &QProcess::readyReadStandardOutput, [this] { (void)Drain(); });
  // Ended: nothing to read.
  QObject::connect(&p, &QProcess::readyReadStandardError, [this] { (void)Drain(); });
  QObject::connect(&p, &QProcess::finished, [this](int code, QProcess::ExitStatus status) {
    Finished(code, status == QProcess::CrashExit);
  });

  p.start(QIODevice::ReadOnly);
  if (!p.waitForStarted(kStartWaitMs)) {
    if (error) *error = StartFailureText(p);
    p.disconnect();
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      (void)p.waitForFinished(kKillWaitMs);  // best effort after a kill
    }
    ended_ = true;
    return false;
  }
  started_ = true;
  return true;
}

// The listener may stop or delete this object from inside a notice: after each call only the
// call state, which it shares, is touched until it is known to be alive.
bool CP_ChildProcess::Drain() {
  const std::shared_ptr<CallState> calls = calls_;
  for (bool standardError : {false, true}) {
    if (!calls->alive || !listener_ || !process_) return calls->alive;
    process_->setReadChannel(standardError ? QProcess::StandardError : QProcess::StandardOutput);
    const QByteArray bytes = process_->readAll();
    if (bytes.isEmpty()) continue;
    ++calls->depth;
    listener_->ChildOutput(bytes.toStdString(), standardError);
    --calls->depth;
  }
  return calls->alive;
}

void CP_ChildProcess::Finished(int exitCode, bool crashed) {
  if (ended_) return;
  // Qt reads what the pipes still hold before it reports the end; whatever it has not handed
  // on yet goes out first.
  if (!Drain()) return;
  ended_ = true;
  if (!listener_) return;
  const std::shared_ptr<CallState> calls = calls_;
  ++calls->depth;
  listener_->ChildEnded(crashed ? -1 : exitCode);
  --calls->depth;
}

void CP_ChildProcess::Stop() {
  listener_ = nullptr;
  if (!process_) return;
  QProcess& p = *process_;
  p.disconnect();
  if (p.state() != QProcess::NotRunning) {
    p.terminate();
    if (!p.waitForFinished(kTerminateGraceMs)) {
      p.kill();
      (void)p.waitForFinished(kKillWaitMs);  // best effort after a kill
    }
  }
  ended_ = true;
}

bool CP_ChildProcess::IsRunning() const {
  return process_ && started_ && !ended_ && process_->state() != QProcess::NotRunning;
}

int64_t CP_ChildProcess::ProcessId() const { return IsRunning() ? process_->processId() : 0; }

std::string CP_FindExecutable(const std::string& name, const std::string& folder) {
  if (name.empty() || name.find('/') != std::string::npos) return std::string();
  QStringList folders;
  if (!folder.empty()) folders << QString::fromStdString(folder);
  const QString found = QStandardPaths::findExecutable(QString::fromStdString(name), folders);
  if (found.isEmpty()) return std::string();
  return QFileInfo(found).isFile() ? found.toStdString() : std::string();
}
