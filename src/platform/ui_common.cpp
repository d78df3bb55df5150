#include "platform/ui.h"

#include <utility>

namespace platform {
namespace detail {
void ShowSystemMessage(const std::string& text);
void ShowSystemWarning(const std::string& text, const std::string& caption);
void BeginSystemWaitCursor();
void EndSystemWaitCursor();
}  // namespace detail

namespace {
MessageCapture::Sink& CurrentSink() {
  static MessageCapture::Sink sink;
  return sink;
}
}  // namespace

void ShowMessage(const std::string& text) {
  if (CurrentSink()) {
    CurrentSink()(text);
    return;
  }
  detail::ShowSystemMessage(text);
}

void ShowWarning(const std::string& text, const std::string& caption) {
  if (CurrentSink()) {
    CurrentSink()(text);
    return;
  }
  detail::ShowSystemWarning(text, caption);
}

MessageCapture::MessageCapture(Sink sink) : m_previous(std::move(CurrentSink())) {
  CurrentSink() = std::move(sink);
}

MessageCapture::~MessageCapture() { CurrentSink() = std::move(m_previous); }

WaitCursor::WaitCursor() { detail::BeginSystemWaitCursor(); }
WaitCursor::~WaitCursor() { detail::EndSystemWaitCursor(); }

}  // namespace platform
