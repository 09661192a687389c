// SPDX-License-Identifier: LicenseRef-proprietary
// The dialogs on Windows: the system's file dialog for a folder or several
// files, and a message box for a question; each on the UI thread, owned by
// its hidden window.
#include "platform/windows_shell.h"  // first: windows.h

#include "base/try.h"

namespace cvn::platform {

namespace win {

Result<std::vector<std::string>> PathsOf(IShellItemArray* items) {
  DWORD count = 0;
  if (HRESULT hr = items->GetCount(&count); FAILED(hr))
    return Fail(HrErr("read", "the chosen files", hr));
  std::vector<std::string> paths;
  for (DWORD i = 0; i < count; i++) {
    Com<IShellItem> item;
    if (HRESULT hr = items->GetItemAt(i, item.put()); FAILED(hr))
      return Fail(HrErr("read", "the chosen files", hr));
    wchar_t* path = nullptr;
    if (HRESULT hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path); FAILED(hr))
      return Fail(HrErr("read", "the chosen files", hr));
    paths.push_back(OurPath(path));
    CoTaskMemFree(path);
  }
  return paths;
}

}  // namespace win

namespace {

using native = UiThread::native;

// What the user picked with the file dialog set up with these options on
// top of its own; nothing when they cancelled.
Result<std::vector<std::string>> pick(native& n, const std::string& title,
                                      FILEOPENDIALOGOPTIONS options) {
  win::Com<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(dialog.put()));
  if (FAILED(hr)) return Fail(win::HrErr("open", "the file dialog", hr));
  FILEOPENDIALOGOPTIONS own = 0;
  if (hr = dialog->GetOptions(&own); SUCCEEDED(hr)) hr = dialog->SetOptions(own | options);
  if (SUCCEEDED(hr)) hr = dialog->SetTitle(win::Wide(title).c_str());
  if (FAILED(hr)) return Fail(win::HrErr("set up", "the file dialog", hr));
  hr = n.show(dialog.get(), n.window);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::vector<std::string>{};
  if (FAILED(hr)) return Fail(win::HrErr("show", "the file dialog", hr));
  win::Com<IShellItemArray> items;
  if (hr = dialog->GetResults(items.put()); FAILED(hr))
    return Fail(win::HrErr("read", "the chosen files", hr));
  return win::PathsOf(items.get());
}

}  // namespace

Result<std::string> UiThread::ChooseFolder(const std::string& title) {
  return Call<std::string>([n = n_.get(), title]() -> Result<std::string> {
    auto chosen = TRY(pick(*n, title, FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM));
    return chosen.empty() ? std::string() : chosen.front();
  });
}

Result<std::vector<std::string>> UiThread::ChooseFiles(const std::string& title) {
  return Call<std::vector<std::string>>([n = n_.get(), title] {
    return pick(*n, title, FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST | FOS_FORCEFILESYSTEM);
  });
}

Result<bool> UiThread::Ask(const std::string& title, const std::string& question) {
  return Call<bool>([n = n_.get(), title, question]() -> Result<bool> {
    int answer = n->box(n->window, win::Wide(question), win::Wide(title),
                        MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND);
    if (answer == 0) return Fail(win::SysErr("show", "the question"));
    return answer == IDYES;
  });
}

}  // namespace cvn::platform
