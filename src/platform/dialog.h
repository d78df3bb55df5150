// A dialog made from a template in the program's resources and run modally: the handlers are
// virtual functions, the modal loop is the application's message pump, and the loop also ends
// when the quit request arrives (which is how a long operation started from the dialog ends it).
#pragma once

#include <windows.h>

#include "platform/app.h"

namespace platform {

class Dialog : public Window {
 public:
  explicit Dialog(int templateId) : m_templateId(templateId) {}
  ~Dialog() override;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Creates the window, runs the modal loop, destroys the window. Returns the value given to
  // EndModal, 0 when the quit request ended the loop, or -1 when the window cannot be made.
  INT_PTR DoModal();
  // Ends the modal loop once control returns to it.
  void EndModal(INT_PTR result);

  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }

 protected:
  // Binds controls to members; called by the base OnInitDialog.
  virtual void DoDataExchange() {}
  // Centres the window and exchanges data. True: the system sets the focus.
  virtual BOOL OnInitDialog();
  virtual void OnOK() { EndModal(IDOK); }
  virtual void OnCancel() { EndModal(IDCANCEL); }
  // The rest of the message table. Return true when handled, with the result in `result`.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  int m_templateId;
  bool m_continueModal = false;
  INT_PTR m_result = 0;
};

}  // namespace platform
