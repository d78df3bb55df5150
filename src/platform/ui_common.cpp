/*
 * Routes messages and the wait cursor. A capture sink takes the text first, then the
 * standard-error mode, and only then the system box. MessageCapture guards stack: each saves the
 * previous sink and restores it when destroyed.
 */
#include "platform/ui.h"

#include <utility>

namespace platform {
namespace detail {
void ShowSystemMessage(const std::string& text);
void ShowSystemWarning(const std::string& text, const std::string& caption);
void BeginSystemWaitCursor();
void EndSystemWaitCursor();
void WriteErrorLine(const std::string& text);
}  // namespace detail

namespace {
// A function-local static exists on its first use from any caller, even during static
// initialisation.
MessageCapture::Sink& CurrentSink() {
  static MessageCapture::Sink sink;
  return sink;
}

bool onStandardError = false;
}  // namespace

void ReportOnStandardError() { onStandardError = true; }

void ShowMessage(const std::string& text) {
  if (CurrentSink()) {
    CurrentSink()(text);
    return;
  }
  if (onStandardError) {
    detail::WriteErrorLine(text);
    return;
  }
  detail::ShowSystemMessage(text);
}

void ShowWarning(const std::string& text, const std::string& caption) {
  if (CurrentSink()) {
    CurrentSink()(text);
    return;
  }
  if (onStandardError) {
    detail::WriteErrorLine(text);
    return;
  }
  detail::ShowSystemWarning(text, caption);
}

// The old sink is moved out before the new one goes in, so nested guards unwind in reverse order.
MessageCapture::MessageCapture(Sink sink) : m_previous(std::move(CurrentSink())) {
  CurrentSink() = std::move(sink);
}

MessageCapture::~MessageCapture() { CurrentSink() = std::move(m_previous); }

// The choice is fixed at construction, so the destructor ends only a cursor it began, even if
// ReportOnStandardError is called in between.
WaitCursor::WaitCursor() : m_bShown(!onStandardError) {
  if (m_bShown) detail::BeginSystemWaitCursor();
}
WaitCursor::~WaitCursor() {
  if (m_bShown) detail::EndSystemWaitCursor();
}

}  // namespace platform
