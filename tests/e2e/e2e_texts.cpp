#include "tests/e2e/e2e_texts.h"

namespace e2e {

const Texts ENGLISH{
    L"Vantrel (Screen + Audio)",
    L"Save to:",
    L"Browse...",
    L"Select Output Folder",
    L"\u25B6 Start",
    L"\u23F8 Pause",
    L"\u23F9 Stop",
    L"Ready",
    L"Recording",
    L"Failed",
    L"Initialization Failed",
    L"Error Code",
    L"Failed to capture screen (HDR may be enabled or GPU access restricted).",
    L"Media Foundation is not available on this edition of Windows. Install the Media Feature "
    L"Pack.",
    L"The output path is too long for this system. Choose a folder with a shorter path.",
    L"Paused",
    L"Ctrl+Alt+F9 starts or stops a recording",
    L"Ctrl+Alt+F9 is unavailable: another program uses it",
};

const Texts CHINESE{
    L"Vantrel (含系统声+麦克风)",
    L"保存至:",
    L"浏览...",
    L"选择视频保存目录",
    L"\u25B6 开始",
    L"\u23F8 暂停",
    L"\u23F9 结束",
    L"准备就绪",
    L"录制中",
    L"录制失败",
    L"录屏初始化失败",
    L"错误码",
    L"无法捕获屏幕画面（可能是 HDR 已开启或显卡权限受限）。",
    L"此 Windows 版本不提供 Media Foundation，请安装媒体功能包（Media Feature Pack）。",
    L"输出文件路径过长，请选择路径较短的保存目录。",
    L"已暂停",
    L"Ctrl+Alt+F9：开始或结束录制",
    L"Ctrl+Alt+F9 不可用：已被其他程序占用",
};

}  // namespace e2e
