// The hand-over between a second start (the blocking client, on its own thread here) and the
// running instance's server (in this thread's event loop).
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sys/InstanceChannel.h"

namespace {

using namespace std::chrono_literals;

const std::string kSelf = "/opt/ostrel/bin/ostrel-viewer";

// Spins this thread's event loop until `done` holds or the time is up.
bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  // The condition is checked before the loop starts, every 2 ms from a timer while the loop runs,
  // and once more for the return value. So it must bear being called repeatedly, and a timeout
  // still returns true if the condition has come to hold by the end.
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || clock.elapsed() > limit.count()) loop.quit();
  });
  poll.start(2);
  if (!done()) loop.exec();
  return done();
}

void SpinFor(std::chrono::milliseconds time) {
  // The limit lies one second beyond the requested time, so it is the condition that normally ends
  // the wait, not the limit.
  QElapsedTimer clock;
  clock.start();
  SpinUntil([&] { return clock.elapsed() >= time.count(); }, time + 1s);
}

// Runs the blocking hand-over on another thread while this thread serves.
sys::HandOverResult HandOver(const std::string& socketPath, const std::string& modulePath,
                             const std::string& commandLine, int timeoutMs = 3000) {
  // Only the flag is atomic. The result is a plain variable that the client thread writes before
  // setting the flag, and this thread reads it after the join.
  std::atomic<bool> finished{false};
  sys::HandOverResult result = sys::HandOverResult::NoInstance;
  std::thread client([&] {
    result = sys::HandOverToRunningInstance(socketPath, modulePath, commandLine, timeoutMs);
    finished = true;
  });
  // Spinning has to come before the join. The server answers from this thread's event loop, so
  // joining first would leave the client without an answer until its own timeout.
  SpinUntil([&] { return finished.load(); }, 30s);
  client.join();
  return result;
}

// A raw client to put the server through what the real client never does.
class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most one byte less than the array is copied, so the path
    // stays terminated. A longer path would be cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  // An ASSERT macro can only be used in a function returning void, and a failure here leaves Send
  // but not the calling test. Callers that expect the server to hang up use TrySend instead.
  void Send(const std::vector<uint8_t>& bytes) { ASSERT_TRUE(TrySend(bytes)); }
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
  // would end the whole test process. A partial write counts as a failure too.
  bool TrySend(const std::vector<uint8_t>& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // Serves while waiting for n bytes; fewer when the server closes the connection.
  std::vector<uint8_t> Receive(size_t n, std::chrono::milliseconds limit = 5s) {
    std::vector<uint8_t> got;
    bool closed = false;
    // Each check drains whatever has arrived, up to 256 bytes per read, so the result can hold
    // more than n bytes. Comparing the whole result with the expected answers therefore also
    // catches surplus bytes that came along with them.
    SpinUntil(
        [&] {
          uint8_t buffer[256];
          for (;;) {
            const ssize_t r = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (r > 0) {
              got.insert(got.end(), buffer, buffer + r);
              continue;
            }
            // Zero means an orderly close. Any error other than "nothing there yet", a reset for
            // example, counts as closed as well.
            if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
            break;
          }
          return closed || got.size() >= n;
        },
        limit);
    return got;
  }
  // Serves until the server closes the connection; false when it did not within the limit.
  bool WaitClosed(std::chrono::milliseconds limit) {
    bool closed = false;
    SpinUntil(
        [&] {
          uint8_t b;
          // Each check takes one byte and throws it away, so unread answers are lost here and only
          // delay seeing the close.
          const ssize_t r = recv(fd_, &b, 1, MSG_DONTWAIT);
          closed = r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
          return closed;
        },
        limit);
    return closed;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Gives the four bytes of an answer as they travel, lowest byte first: 1 becomes 01 00 00 00. The
// cast to unsigned keeps the shifts well defined for negative values.
std::vector<uint8_t> Answer(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

// Text travels with a terminating zero that counts as part of the data, so "p" makes two bytes.
std::vector<uint8_t> Nul(const std::string& s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

// Leaves a socket file behind that nobody serves, as a crashed instance does.
bool MakeStaleSocket(const std::string& path) {
  // Binding creates the file and closing the descriptor does not remove it. As nothing listens any
  // more, a later connect finds the file but is refused.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Prepares a server that does not listen yet, so that each test can first set a timeout or put
// something at the path. The handler records each request, then runs the test's optional hook,
// then chooses the answer. Everything runs in the test's own thread, so requests are handled only
// while its event loop spins.
class InstanceServerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.isValid());
    path_ = temp_.path().toStdString() + "/instance";
    // Recording comes before the hook, so a request whose hook closes or destroys the server still
    // shows up in the list.
    server_ = std::make_unique<sys::InstanceServer>([this](const sys::Request& r) {
      seen_.push_back(r);
      if (onRequest_) onRequest_(r);
      if (r.code == sys::kCopyDataSameProgram) return sys::IsSameProgramData(r.data, kSelf) ? 1 : 0;
      if (r.code == sys::kCopyDataOpenPaths || r.code == sys::kRaiseWindow) return 1;
      return 0;
    });
  }

  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> codes;
    for (const sys::Request& r : seen_) codes.push_back(r.code);
    return codes;
  }

  QTemporaryDir temp_;
  std::string path_;
  // Held by pointer so that a test can destroy the server early, even from inside the handler.
  std::unique_ptr<sys::InstanceServer> server_;
  std::vector<sys::Request> seen_;
  // Empty unless a test sets it; it runs before the answer is returned, so whatever time it takes
  // delays that answer.
  std::function<void(const sys::Request&)> onRequest_;
};

TEST_F(InstanceServerTest, SameProgramGetsRaiseThenCommandLine) {
  ASSERT_TRUE(server_->Listen(path_));
  EXPECT_TRUE(server_->IsListening());
  // The first argument is the program name and is left out of the joined line. The argument with a
  // blank gets quotes, so the line becomes a "b c".
  std::string a = "ostrel-viewer", b = "a", c = "b c";
  char* argv[] = {a.data(), b.data(), c.data(), nullptr};
  const std::string line = sys::JoinCommandLine(3, argv);

  EXPECT_EQ(HandOver(path_, kSelf, line), sys::HandOverResult::HandedOver);
  // Literal numbers pin the values used on the wire: 31002 asks whether it is the same program,
  // 31000 raises the window and 31001 carries the paths. Renumbering the constants would fail
  // here, which matters when two builds talk to each other.
  ASSERT_EQ(Codes(), (std::vector<uint32_t>{31002, 31000, 31001}));
  EXPECT_EQ(seen_[0].data, sys::MakeSameProgramData(kSelf));
  EXPECT_TRUE(seen_[1].data.empty());
  EXPECT_EQ(seen_[2].data, Nul("a \"b c\""));
}

TEST_F(InstanceServerTest, WorkingFolderComesBeforeThePaths) {
  ASSERT_TRUE(server_->Listen(path_));
  // The helper above has no parameter for a folder, so the thread is written out here.
  std::atomic<bool> finished{false};
  std::thread client([&] {
    sys::HandOverToRunningInstance(path_, kSelf, "a.dcm", 3000, "/home/u/scans");
    finished = true;
  });
  SpinUntil([&] { return finished.load(); }, 30s);
  client.join();
  // The folder must arrive before the paths it applies to. The fixture's handler returns 0 for
  // 31003, and the paths are still expected to follow.
  ASSERT_EQ(Codes(), (std::vector<uint32_t>{31002, 31000, 31003, 31001}));
  EXPECT_EQ(seen_[2].data, Nul("/home/u/scans"));
  EXPECT_EQ(seen_[3].data, Nul("a.dcm"));
}

// Two second starts handing over at the same moment, their requests interleaved: each one's
// paths come with its own working folder.
TEST_F(InstanceServerTest, EachConnectionKeepsItsOwnWorkingFolder) {
  ASSERT_TRUE(server_->Listen(path_));
  // Both connections are open before the first request goes out, so the server holds the two of
  // them at once.
  RawClient a(path_), b(path_);
  ASSERT_TRUE(a.connected());
  ASSERT_TRUE(b.connected());
  const struct {
    RawClient* client;
    sys::Request request;
  } steps[] = {
      {&a, {sys::kWorkingFolder, Nul("/home/a/scans")}},
      {&b, {sys::kWorkingFolder, Nul("/home/b/other")}},
      {&a, {sys::kCopyDataOpenPaths, Nul("a.dcm")}},
      {&b, {sys::kCopyDataOpenPaths, Nul("b.dcm")}},
      {&a, {sys::kCopyDataOpenPaths, Nul("a2.dcm")}},
  };
  for (const auto& step : steps) {
    step.client->Send(sys::EncodeRequest(step.request));
    // Waiting for the four-byte answer before the next step fixes the order in which the server
    // sees the requests of the two clients.
    EXPECT_EQ(step.client->Receive(4).size(), 4u);
  }
  std::vector<std::pair<std::vector<uint8_t>, std::string>> paths;
  for (const sys::Request& r : seen_)
    if (r.code == sys::kCopyDataOpenPaths) paths.emplace_back(r.data, r.workingFolder);
  // The third entry shows that a folder stays in force for later requests on its connection, even
  // after the other client has announced a different one.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> expected = {
      {Nul("a.dcm"), "/home/a/scans"},
      {Nul("b.dcm"), "/home/b/other"},
      {Nul("a2.dcm"), "/home/a/scans"}};
  EXPECT_EQ(paths, expected);
  // A connection that announced no folder gets none.
  RawClient c(path_);
  // The first two connections are still open with their folders set, so a folder kept for the
  // server as a whole would show up here.
  c.Send(sys::EncodeRequest({sys::kCopyDataOpenPaths, Nul("c.dcm")}));
  EXPECT_EQ(c.Receive(4).size(), 4u);
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_.back().workingFolder, "");
}

TEST_F(InstanceServerTest, EmptyCommandLineOnlyRaises) {
  ASSERT_TRUE(server_->Listen(path_));
  // With no paths to pass on, the hand-over succeeds after two requests and no empty 31001 is
  // sent.
  EXPECT_EQ(HandOver(path_, kSelf, ""), sys::HandOverResult::HandedOver);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{31002, 31000}));
}

TEST_F(InstanceServerTest, OtherProgramGetsNothingMore) {
  ASSERT_TRUE(server_->Listen(path_));
  // The file name is the same and only the folder differs, so the comparison must use the whole
  // path. After the answer 0 the client sends neither the raise request nor the path.
  EXPECT_EQ(HandOver(path_, "/home/u/copy/ostrel-viewer", "x.dcm"),
            sys::HandOverResult::NotSameProgram);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{31002}));
}

TEST_F(InstanceServerTest, NoServerMeansNoInstance) {
  const std::string stale = temp_.path().toStdString() + "/stale";
  ASSERT_TRUE(MakeStaleSocket(stale));
  const std::string tooLong = temp_.path().toStdString() + "/" + std::string(120, 'n');
  // Four ways to find nobody: no file at all, a file nobody listens on, a path too long for a
  // socket address (sun_path holds 108 bytes on Linux, and the name alone has 120), and an empty
  // path.
  for (const std::string& path : {path_, stale, tooLong, std::string()}) {
    EXPECT_EQ(HandOver(path, kSelf, "x"), sys::HandOverResult::NoInstance) << path;
  }
}

TEST_F(InstanceServerTest, SilentServerTimesOutAsNotSameProgram) {
  // Accepts connections (through the backlog) but never answers, like a hung instance.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes connections from the backlog without an accept, so the client connects
  // and sends, and only the answer never comes. That is why the result differs from the one for a
  // missing instance.
  ASSERT_EQ(listen(fd, 4), 0);
  const auto start = std::chrono::steady_clock::now();
  // Called straight from this thread, because no server here needs the event loop. The bound of 3
  // s is loose against the 300 ms timeout, to allow for a slow machine.
  EXPECT_EQ(sys::HandOverToRunningInstance(path_, kSelf, "x", 300),
            sys::HandOverResult::NotSameProgram);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ::close(fd);
}

TEST_F(InstanceServerTest, StaleSocketFileIsReplaced) {
  // A bind to an existing file fails with "address in use", so Listen must deal with the leftover
  // file before it can succeed.
  ASSERT_TRUE(MakeStaleSocket(path_));
  ASSERT_TRUE(server_->Listen(path_));
  EXPECT_EQ(HandOver(path_, kSelf, "x"), sys::HandOverResult::HandedOver);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{31002, 31000, 31001}));
}

TEST_F(InstanceServerTest, SecondServerIsRefusedWhileFirstLives) {
  ASSERT_TRUE(server_->Listen(path_));
  int secondCalls = 0;
  // Counts the call and returns 1, so this server says yes to every request, including the
  // same-program question.
  sys::InstanceServer second([&](const sys::Request&) { return ++secondCalls, 1; });
  EXPECT_FALSE(second.Listen(path_));
  EXPECT_FALSE(second.IsListening());
  // The refused server left the first one alone.
  EXPECT_EQ(HandOver(path_, kSelf, ""), sys::HandOverResult::HandedOver);
  // An empty command line makes two requests, 31002 and 31000. The same arithmetic gives the count
  // of 2 for the second server below.
  EXPECT_EQ(Codes().size(), 2u);

  server_->Close();
  EXPECT_FALSE(server_->IsListening());
  struct stat st;
  EXPECT_NE(lstat(path_.c_str(), &st), 0) << "Close removes the socket file";
  // A refused server object stays usable: the same one can listen once the path is free.
  ASSERT_TRUE(second.Listen(path_));
  EXPECT_EQ(HandOver(path_, kSelf, ""), sys::HandOverResult::HandedOver);
  EXPECT_EQ(secondCalls, 2);
}

TEST_F(InstanceServerTest, SocketFileIsPrivate) {
  ASSERT_TRUE(server_->Listen(path_));
  struct stat st;
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask covers all permission bits of group and others; only the owner's bits may be set.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(InstanceServerTest, PipelinedRequestsAreAnsweredInOrder) {
  ASSERT_TRUE(server_->Listen(path_));
  RawClient client(path_);
  ASSERT_TRUE(client.connected());
  std::vector<uint8_t> burst;
  // The four requests leave in one write. The answers should be 0 for the other program, 1 for
  // this one, 1 for the paths and 0 for the unknown code 4. An answer of 0 does not end the
  // connection on the server's side; it is the real client that stops there.
  for (const sys::Request& r : {sys::Request{31002, sys::MakeSameProgramData("/other")},
                                sys::Request{31002, sys::MakeSameProgramData(kSelf)},
                                sys::Request{31001, Nul("p")}, sys::Request{4, {}}}) {
    const auto wire = sys::EncodeRequest(r);
    burst.insert(burst.end(), wire.begin(), wire.end());
  }
  client.Send(burst);
  std::vector<uint8_t> expected;
  for (int32_t v : {0, 1, 1, 0}) {
    const auto a = Answer(v);
    expected.insert(expected.end(), a.begin(), a.end());
  }
  // Four answers of four bytes each make the 16.
  EXPECT_EQ(client.Receive(16), expected);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{31002, 31002, 31001, 4}));
}

TEST_F(InstanceServerTest, RequestArrivingByteByByteIsOneRequest) {
  ASSERT_TRUE(server_->Listen(path_));
  RawClient client(path_);
  ASSERT_TRUE(client.connected());
  const auto wire = sys::EncodeRequest({31001, Nul("\"/x y\"")});
  for (uint8_t byte : wire) {
    client.Send({byte});
    // Serving between the bytes lets the server read them singly, so both the header and the data
    // reach it in fragments.
    SpinFor(2ms);
  }
  EXPECT_EQ(client.Receive(4), Answer(1));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].data, Nul("\"/x y\""));
}

TEST_F(InstanceServerTest, OversizedRequestDropsConnection) {
  ASSERT_TRUE(server_->Listen(path_));
  RawClient client(path_);
  ASSERT_TRUE(client.connected());
  // Only a header is sent: the code 0x7919, which is 31001, then the length 0x00100001, both
  // lowest byte first. The server must refuse on the announced length alone, since no data
  // follows.
  client.Send({0x19, 0x79, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00});  // 1 MiB + 1
  EXPECT_TRUE(client.WaitClosed(3s));
  EXPECT_TRUE(seen_.empty());
  // The server goes on serving others.
  EXPECT_EQ(HandOver(path_, kSelf, ""), sys::HandOverResult::HandedOver);
}

TEST_F(InstanceServerTest, IdleAndTricklingConnectionsAreDropped) {
  // The idle time is shortened before listening, so it is in place before either connection
  // exists.
  server_->SetIdleTimeout(300ms);
  ASSERT_TRUE(server_->Listen(path_));
  RawClient silent(path_);
  RawClient trickle(path_);
  ASSERT_TRUE(silent.connected() && trickle.connected());
  const auto wire = sys::EncodeRequest({31001, std::vector<uint8_t>(64, 'x')});
  QElapsedTimer clock;
  clock.start();
  // A byte now and then, never a whole request, until the server hangs up.
  for (size_t i = 0; i < 40 && clock.elapsed() < 1000 && trickle.TrySend({wire[i]}); ++i) {
    SpinFor(30ms);
  }
  EXPECT_TRUE(silent.WaitClosed(3s));
  EXPECT_TRUE(trickle.WaitClosed(3s));
  EXPECT_TRUE(seen_.empty());
}

TEST_F(InstanceServerTest, CompleteRequestsKeepConnectionOpen) {
  server_->SetIdleTimeout(400ms);
  ASSERT_TRUE(server_->Listen(path_));
  RawClient client(path_);
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < 6; ++i) {
    // Each pause is shorter than the 400 ms idle time, but together they exceed it. The connection
    // survives only if a complete request starts the time afresh.
    client.Send(sys::EncodeRequest({31000, {}}));
    ASSERT_EQ(client.Receive(4), Answer(1)) << i;
    SpinFor(150ms);  // 900 ms in all, more than twice the idle time
  }
}

TEST_F(InstanceServerTest, HalfSentRequestDoesNotHoldUpOthers) {
  ASSERT_TRUE(server_->Listen(path_));
  RawClient stuck(path_);
  ASSERT_TRUE(stuck.connected());
  // The header announces 16 bytes of data and a single one follows, so the server is left waiting
  // for the rest.
  stuck.Send({0x19, 0x79, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 'a'});
  // Gives the server time to accept this connection and read the fragment before the real client
  // arrives.
  SpinFor(20ms);
  EXPECT_EQ(HandOver(path_, kSelf, "b"), sys::HandOverResult::HandedOver);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{31002, 31000, 31001}));
}

TEST_F(InstanceServerTest, HeldConnectionsDoNotKeepASecondStartOut) {
  ASSERT_TRUE(server_->Listen(path_));
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 12; ++i) {
    held.push_back(std::make_unique<RawClient>(path_));
    ASSERT_TRUE(held.back()->connected());
    // Serving after each connect lets the server take the connections in the order they were made,
    // which the check for the oldest and the newest relies on.
    SpinFor(5ms);
  }
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(HandOver(path_, kSelf, "b"), sys::HandOverResult::HandedOver);
  // The bound equals the client's own timeout in the helper, so the hand-over must get through
  // without using it up.
  EXPECT_LT(clock.elapsed(), 3000);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{31002, 31000, 31001}));
  // The longest-held connections made room; the newest ones are still served.
  EXPECT_TRUE(held.front()->WaitClosed(1s));
  held.back()->Send(sys::EncodeRequest({31000, {}}));
  EXPECT_EQ(held.back()->Receive(4), Answer(1));
}

TEST_F(InstanceServerTest, LongCommandLineArrivesInPiecesCutBetweenPaths) {
  ASSERT_TRUE(server_->Listen(path_));
  std::string line;
  // The line exceeds twice the request limit, so it needs at least three pieces. With the two
  // requests before them, that gives the minimum of five checked below.
  for (int i = 0; line.size() < 2 * sys::kMaxRequestBytes + 1000; ++i) {
    if (!line.empty()) line += ' ';
    // Each round adds one quoted path with blanks and one bare path, so possible cuts fall near
    // both kinds.
    line += "\"/data/a study with blanks/series " + std::to_string(i) + "/image.dcm\" /d/" +
            std::to_string(i);
  }
  EXPECT_EQ(HandOver(path_, kSelf, line, 10000), sys::HandOverResult::HandedOver);
  ASSERT_GE(seen_.size(), 5u);
  std::string joined;
  // Starts at 2 because the first two requests are the same-program question and the raise.
  for (size_t i = 2; i < seen_.size(); ++i) {
    const sys::Request& r = seen_[i];
    ASSERT_EQ(r.code, sys::kCopyDataOpenPaths);
    ASSERT_LE(r.data.size(), sys::kMaxRequestBytes);
    ASSERT_EQ(r.data.back(), 0);
    const std::string piece(r.data.begin(), r.data.end() - 1);
    // A piece cut inside a quoted path would hold an odd number of quotes.
    EXPECT_EQ(std::count(piece.begin(), piece.end(), '"') % 2, 0) << "cut inside quotes";
    if (i + 1 < seen_.size()) {
      // The blank between two paths stays at the end of the earlier piece, so joining the pieces
      // without adding anything must give back the exact line.
      EXPECT_EQ(piece.back(), ' ');
    }
    joined += piece;
  }
  EXPECT_EQ(joined, line);
}

TEST_F(InstanceServerTest, HandlerMayRunNestedEventLoop) {
  ASSERT_TRUE(server_->Listen(path_));
  onRequest_ = [](const sys::Request& r) {
    // Spinning inside the handler lets the server accept and read the other client while this
    // request is still unanswered.
    if (r.code == sys::kRaiseWindow) SpinFor(100ms);  // a dialog, say
  };
  std::atomic<int> done{0};
  // Each thread writes its own element, and this thread reads them only after both joins.
  std::vector<sys::HandOverResult> results(2, sys::HandOverResult::NoInstance);
  std::thread a([&] {
    results[0] = sys::HandOverToRunningInstance(path_, kSelf, "one");
    ++done;
  });
  std::thread b([&] {
    results[1] = sys::HandOverToRunningInstance(path_, kSelf, "two");
    ++done;
  });
  SpinUntil([&] { return done.load() == 2; }, 30s);
  a.join();
  b.join();
  EXPECT_EQ(results[0], sys::HandOverResult::HandedOver);
  EXPECT_EQ(results[1], sys::HandOverResult::HandedOver);
  // Three requests from each client. Their order is not checked, as the two may interleave in
  // several ways.
  EXPECT_EQ(seen_.size(), 6u);
}

TEST_F(InstanceServerTest, HandlerMayDestroyServer) {
  ASSERT_TRUE(server_->Listen(path_));
  onRequest_ = [this](const sys::Request& r) {
    // The server is destroyed while it is calling this handler, so once the handler returns it
    // must not touch its own members or the connection.
    if (r.code == sys::kRaiseWindow) server_.reset();
  };
  // The instance said it is the same program, so the paths belong to it even though it went away.
  EXPECT_EQ(HandOver(path_, kSelf, "x"), sys::HandOverResult::HandedOver);
  // The connection ended before the raise request was answered, so the paths were never sent; the
  // result rests on the yes to 31002 alone.
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{31002, 31000}));
  EXPECT_EQ(HandOver(path_, kSelf, "x"), sys::HandOverResult::NoInstance);
}

TEST_F(InstanceServerTest, HandlerMayCloseAndListenAgain) {
  ASSERT_TRUE(server_->Listen(path_));
  onRequest_ = [this](const sys::Request& r) {
    if (r.code == sys::kRaiseWindow) {
      // Close also ends the connection whose request is being handled, so "x" never arrives,
      // although the path is served again at once.
      server_->Close();
      EXPECT_TRUE(server_->Listen(path_));
    }
  };
  EXPECT_EQ(HandOver(path_, kSelf, "x"), sys::HandOverResult::HandedOver);
  // With the hook still set, the second hand-over would be cut off at its raise request as well.
  onRequest_ = nullptr;
  EXPECT_EQ(HandOver(path_, kSelf, "y"), sys::HandOverResult::HandedOver);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{31002, 31000, 31002, 31000, 31001}));
}

// Runs `child` in a process of user nobody; answers its exit status. The parent serves meanwhile.
int RunAsNobody(const std::function<int()>& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Groups and group id go first, because a process that has given up the root user id may no
    // longer change them.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      _exit(100);
    }
    // _exit ends the copy without running the exit handlers or flushing the output buffers
    // inherited from the test process.
    _exit(child());
  }
  int status = -1;
  // Polling without blocking keeps the server running while the child talks to it. If the time
  // runs out, the status stays -1, which does not count as a normal exit, and -1 is returned.
  SpinUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(InstanceServerTest, ServesOnlyThisUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ASSERT_TRUE(server_->Listen(path_));
  // Open the way on purpose, so that only the peer check stands between.
  ASSERT_EQ(chmod(temp_.path().toStdString().c_str(), 0755), 0);
  // Connecting to a Unix socket on Linux needs write permission on its file, and the directory
  // must be searchable too.
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  const std::string path = path_;
  const auto wire = sys::EncodeRequest({31001, Nul("/tmp/evil")});
  // A failed expectation in the child would not reach the parent, so the child reports by exit
  // status: 10 for no connection, 11 for silence, 12 for an answer and 0 for the wanted close.
  const int status = RunAsNobody([&path, &wire] {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 10;
    send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 5000) != 1) return 11;  // neither answered nor closed
    uint8_t b[4];
    // Closed (or reset, having left the request unread) without an answer.
    return recv(fd, b, sizeof b, 0) <= 0 ? 0 : 12;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(InstanceServerTest, ClientIgnoresServerOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
  // The other user must be able to create a socket file in this directory.
  ASSERT_EQ(chmod(temp_.path().toStdString().c_str(), 0777), 0);
  // The pipe tells the parent when the child is listening. Without it, the client could return
  // NoInstance merely because it came too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const std::string path = path_;
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      _exit(100);
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
      _exit(101);
    (void)!write(ready[1], "r", 1);
    // Answers yes to everything until the parent is done.
    for (;;) {
      const int c = accept(fd, nullptr, nullptr);
      if (c < 0) _exit(0);
      uint8_t buffer[4096];
      while (recv(c, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
      }
      const uint8_t yes[4] = {1, 0, 0, 0};
      // Eight answers of 1 are more than the three requests a hand-over of one path makes, so a
      // client that read them would report success.
      for (int i = 0; i < 8; ++i) send(c, yes, 4, MSG_NOSIGNAL);
    }
  }
  ::close(ready[1]);
  // The parent has closed its own write end, so a child that exits early makes the read return 0
  // and the test fail instead of hanging.
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  ::close(ready[0]);
  // A server of another user counts as no instance at all, not as a different program.
  EXPECT_EQ(sys::HandOverToRunningInstance(path_, kSelf, "secret.dcm", 1000),
            sys::HandOverResult::NoInstance);
  // The child accepts in an endless loop, so it has to be killed; waiting for it afterwards leaves
  // no zombie.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace
