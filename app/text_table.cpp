#include "app/text_table.h"

#include <atomic>

namespace vantrel {

const TextTable EnglishTexts = {
    u"Vantrel (Screen + Audio)",
    u"Save to:",
    u"Browse...",
    u"Select Output Folder",
    u"\u25B6 Start",
    u"\u23F8 Pause",
    u"\u25B6 Resume",
    u"\u23F9 Stop",
    u"Ready",
    u"Recording",
    u"Paused",
    u"Saved",
    u"Failed",
    u"Initialization Failed",
    u"Error Code",
    u"Failed to capture screen (HDR may be enabled or GPU access restricted).",
    u"Failed to create staging texture.",
    u"Failed to create MP4 output file. Check folder permissions.",
    u"H.264 encoder is not supported on this system.",
    u"Failed to configure video input media type.",
    u"Failed to start video sink writer.",
    u"Media Foundation is not available on this edition of Windows. Install the Media Feature "
    u"Pack.",
    u"The output path is too long for this system. Choose a folder with a shorter path.",
    u"Saving the recording",
    u"Failed to write the recording (the disk may be full or the encoder failed). Recording stopped.",
    u"The disk is almost full. The recording was stopped and saved.",
    u"Recording (no microphone)",
    u"Recording (no system sound)",
    u"Recording (no sound)",
    u"Recording Stopped",
    u"Ctrl+Alt+F9 starts or stops a recording",
    u"Ctrl+Alt+F10 pauses or resumes",
    u"Ctrl+Alt+F9 is unavailable: another program uses it",
    u"Ctrl+Alt+F10 is unavailable: another program uses it",
    u"Recording (frames dropped)",
};

// Written with escapes so that the exact code points (ASCII colon, fullwidth
// punctuation, no variation selectors) survive any editor.
const TextTable ChineseTexts = {
    u"Vantrel (\u542B\u7CFB\u7EDF\u58F0+\u9EA6\u514B\u98CE)",  // 含系统声+麦克风
    u"\u4FDD\u5B58\u81F3:",                                    // 保存至:
    u"\u6D4F\u89C8...",                                        // 浏览...
    u"\u9009\u62E9\u89C6\u9891\u4FDD\u5B58\u76EE\u5F55",       // 选择视频保存目录
    u"\u25B6 \u5F00\u59CB",                                    // ▶ 开始
    u"\u23F8 \u6682\u505C",                                    // ⏸ 暂停
    u"\u25B6 \u7EE7\u7EED",                                    // ▶ 继续
    u"\u23F9 \u7ED3\u675F",                                    // ⏹ 结束
    u"\u51C6\u5907\u5C31\u7EEA",                               // 准备就绪
    u"\u5F55\u5236\u4E2D",                                     // 录制中
    u"\u5DF2\u6682\u505C",                                     // 已暂停
    u"\u5DF2\u4FDD\u5B58",                                     // 已保存
    u"\u5F55\u5236\u5931\u8D25",                               // 录制失败
    u"\u5F55\u5C4F\u521D\u59CB\u5316\u5931\u8D25",             // 录屏初始化失败
    u"\u9519\u8BEF\u7801",                                     // 错误码
    // 无法捕获屏幕画面（可能是 HDR 已开启或显卡权限受限）。
    u"\u65E0\u6CD5\u6355\u83B7\u5C4F\u5E55\u753B\u9762\uFF08\u53EF\u80FD\u662F HDR "
    u"\u5DF2\u5F00\u542F\u6216\u663E\u5361\u6743\u9650\u53D7\u9650\uFF09\u3002",
    u"\u521B\u5EFA\u663E\u5B58\u7EB9\u7406\u5931\u8D25\u3002",  // 创建显存纹理失败。
    // 创建 MP4 输出文件失败，请检查保存路径权限。
    u"\u521B\u5EFA MP4 \u8F93\u51FA\u6587\u4EF6\u5931\u8D25\uFF0C\u8BF7\u68C0\u67E5\u4FDD\u5B58"
    u"\u8DEF\u5F84\u6743\u9650\u3002",
    // 系统不支持 H.264 视频编码器。
    u"\u7CFB\u7EDF\u4E0D\u652F\u6301 H.264 \u89C6\u9891\u7F16\u7801\u5668\u3002",
    u"\u8BBE\u7F6E\u89C6\u9891\u8F93\u5165\u683C\u5F0F\u5931\u8D25\u3002",  // 设置视频输入格式失败。
    u"\u542F\u52A8\u89C6\u9891\u5199\u5165\u5668\u5931\u8D25\u3002",        // 启动视频写入器失败。
    // 此 Windows 版本不提供 Media Foundation，请安装媒体功能包（Media Feature Pack）。
    u"\u6B64 Windows \u7248\u672C\u4E0D\u63D0\u4F9B Media Foundation\uFF0C\u8BF7\u5B89\u88C5"
    u"\u5A92\u4F53\u529F\u80FD\u5305\uFF08Media Feature Pack\uFF09\u3002",
    // 输出文件路径过长，请选择路径较短的保存目录。
    u"\u8F93\u51FA\u6587\u4EF6\u8DEF\u5F84\u8FC7\u957F\uFF0C\u8BF7\u9009\u62E9\u8DEF\u5F84"
    u"\u8F83\u77ED\u7684\u4FDD\u5B58\u76EE\u5F55\u3002",
    u"\u6B63\u5728\u4FDD\u5B58\u5F55\u5236\u5185\u5BB9",  // 正在保存录制内容
    // 写入录像失败（可能是磁盘已满或编码器出错），录制已停止。
    u"\u5199\u5165\u5F55\u50CF\u5931\u8D25\uFF08\u53EF\u80FD\u662F\u78C1\u76D8\u5DF2\u6EE1"
    u"\u6216\u7F16\u7801\u5668\u51FA\u9519\uFF09\uFF0C\u5F55\u5236\u5DF2\u505C\u6B62\u3002",
    // 磁盘空间即将用尽，录制已停止并保存。
    u"\u78C1\u76D8\u7A7A\u95F4\u5373\u5C06\u7528\u5C3D\uFF0C\u5F55\u5236\u5DF2\u505C\u6B62"
    u"\u5E76\u4FDD\u5B58\u3002",
    u"\u5F55\u5236\u4E2D\uFF08\u65E0\u9EA6\u514B\u98CE\uFF09",                // 录制中（无麦克风）
    u"\u5F55\u5236\u4E2D\uFF08\u65E0\u7CFB\u7EDF\u58F0\u97F3\uFF09",          // 录制中（无系统声音）
    u"\u5F55\u5236\u4E2D\uFF08\u65E0\u58F0\u97F3\uFF09",                      // 录制中（无声音）
    u"\u5F55\u5236\u5DF2\u505C\u6B62",                                     // 录制已停止
    u"Ctrl+Alt+F9\uFF1A\u5F00\u59CB\u6216\u7ED3\u675F\u5F55\u5236",           // Ctrl+Alt+F9：开始或结束录制
    u"Ctrl+Alt+F10\uFF1A\u6682\u505C\u6216\u7EE7\u7EED\u5F55\u5236",          // Ctrl+Alt+F10：暂停或继续录制
    // Ctrl+Alt+F9 不可用：已被其他程序占用
    u"Ctrl+Alt+F9 \u4E0D\u53EF\u7528\uFF1A\u5DF2\u88AB\u5176\u4ED6\u7A0B\u5E8F\u5360\u7528",
    // Ctrl+Alt+F10 不可用：已被其他程序占用
    u"Ctrl+Alt+F10 \u4E0D\u53EF\u7528\uFF1A\u5DF2\u88AB\u5176\u4ED6\u7A0B\u5E8F\u5360\u7528",
    u"\u5F55\u5236\u4E2D\uFF08\u4E22\u5E27\uFF09",                            // 录制中（丢帧）
};

namespace {
constexpr std::uint16_t LANG_CHINESE_PRIMARY = 0x04;
constexpr std::uint16_t PRIMARY_LANGUAGE_MASK = 0x3FF;

// Written once on the UI thread before any worker exists; thread creation
// orders that write before the worker's reads. Atomic all the same, so that
// the contract does not rest on that alone.
std::atomic<const TextTable*> currentTable{&EnglishTexts};
}  // namespace

const TextTable& TextTableForLanguage(std::uint16_t languageId) {
  return (languageId & PRIMARY_LANGUAGE_MASK) == LANG_CHINESE_PRIMARY ? ChineseTexts : EnglishTexts;
}

void SetCurrentTextTable(const TextTable& table) { currentTable.store(&table); }

const TextTable& CurrentTextTable() { return *currentTable.load(); }

const char16_t* UiText(TextId id) { return CurrentTextTable()[static_cast<std::size_t>(id)]; }

}  // namespace vantrel
