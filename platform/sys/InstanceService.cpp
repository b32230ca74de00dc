// The instance channel on a thread of its own: an InstanceServer living in a Qt thread, whose
// handler answers there and posts each request back to the thread that made the service.

#include <QtCore/QObject>
#include <QtCore/QThread>
#include <atomic>
#include <utility>

#include "sys/InstanceChannel.h"

namespace sys {

struct InstanceService::Impl {
  Answer answer;
  Deliver deliver;
  QThread thread;
  // Lives in the channel's thread: the server is made, used and destroyed there.
  std::unique_ptr<QObject> channelContext;
  // Lives in the maker's thread: deliveries are posted to it.
  std::unique_ptr<QObject> deliveryContext;
  std::unique_ptr<InstanceServer> server;  // touched only on the channel's thread
  std::atomic<bool> listening{false};

  // Runs `work` on the channel's thread and waits for it.
  template <typename Work>
  void OnChannelThread(Work work) {
    QMetaObject::invokeMethod(channelContext.get(), std::move(work), Qt::BlockingQueuedConnection);
  }

  int32_t Serve(const Request& request) {
    const int32_t result = answer ? answer(request) : 0;
    QObject* target = deliveryContext.get();
    QMetaObject::invokeMethod(
        target,
        [this, request] {
          if (deliver) deliver(request);
        },
        Qt::QueuedConnection);
    return result;
  }
};

InstanceService::InstanceService(Answer answer, Deliver deliver) : impl_(std::make_unique<Impl>()) {
  impl_->answer = std::move(answer);
  impl_->deliver = std::move(deliver);
  impl_->deliveryContext = std::make_unique<QObject>();
  impl_->channelContext = std::make_unique<QObject>();
  impl_->thread.setObjectName("ostrel-instance");
  impl_->channelContext->moveToThread(&impl_->thread);
  impl_->thread.start();
}

InstanceService::~InstanceService() {
  Close();
  impl_->thread.quit();
  impl_->thread.wait();
  impl_->channelContext.reset();
  // Deliveries still posted go with it, unmade.
  impl_->deliveryContext.reset();
}

bool InstanceService::Listen(const std::string& socketPath) {
  Impl* impl = impl_.get();
  bool ok = false;
  impl->OnChannelThread([impl, &socketPath, &ok] {
    impl->server = std::make_unique<InstanceServer>(
        [impl](const Request& request) { return impl->Serve(request); });
    ok = impl->server->Listen(socketPath);
    if (!ok) impl->server.reset();
  });
  impl->listening = ok;
  return ok;
}

void InstanceService::Close() {
  Impl* impl = impl_.get();
  if (!impl->thread.isRunning()) return;
  impl->OnChannelThread([impl] { impl->server.reset(); });
  impl->listening = false;
}

bool InstanceService::IsListening() const { return impl_->listening; }

}  // namespace sys
