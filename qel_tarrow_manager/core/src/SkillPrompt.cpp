#include "tarrow/manager/SkillPrompt.h"

#include <map>
#include <mutex>

namespace tarrow::manager {

namespace {

// The prompts' own texts. Every address is written with the template's default port;
// skillPrompt() moves it to the port the user configured.

const char* const kPreface =
    R"P(下面是一个本机服务的接入说明。请根据以下说明，用你自己原生支持的方式，创建一个可以使用的 Skill、工具或指令。
不要假定必须使用某个特定文件（例如 SKILL.md）、YAML front matter、固定文件名、固定目录或安装方式；文件写入、工具注册等按你自己的方式处理。
必须保留说明里的接口事实、调用顺序、结果语义和安全边界，不要改写它们。
不要自行编造端口、启动命令或权限步骤。)P";

// Each body begins with two newlines, so when templateFor appends it right after kPreface it
// starts a new paragraph. This body's addresses use 18767, the value skillPromptDefaultPort gives
// for "aftereffects". If the two ever differ, skillPrompt's replacement matches nothing and a
// custom port never reaches the text.
const char* const kAfterEffectsBody = R"P(

服务目标：
- 服务：After Effects（exec-tarrow-v1）。在用户已经打开的 After Effects 实例里执行 ExtendScript，默认作用于当前项目。
- 结果通过 print(value) 或脚本的输出返回。
- 本服务不会打开或退出 After Effects，不会启动网关，不会替用户点击面板的 Start，也不处理权限。

连接：
- 网关地址：http://127.0.0.1:18767/
- 检查状态：GET http://127.0.0.1:18767/health，读取 "backend" 和 "message"，判断面板是否已连接（"backend" 为 "connected" 时才能执行脚本）。
- 执行脚本：POST http://127.0.0.1:18767/，请求体为 text/plain 的脚本，或 Content-Type 为 application/json 的 {"code": "脚本"}。
- 成功时返回 HTTP 200，正文是脚本输出；脚本出错时返回 AE_SCRIPT_ERROR 和错误文本。
- 请求体最大 256 KiB（指去掉首尾空白后的脚本；整个 HTTP 请求体不能超过 2 MiB）。
- 脚本发出后，如果面板在 120 秒内（默认）没有领取，它会被撤回并返回 504 AE_NOT_EXECUTED；面板一旦领取，网关会一直等到脚本结束再回复，没有时间上限。
- 不要给请求设置比脚本运行时间更短的客户端超时：提前断开不会中断已领取的脚本，它结束之前，后续请求都会得到 503 AE_BUSY。
- 回复头 X-QEL-Request-ID 是本次请求的 ID，请保留。

前置条件：
1. 用户在 Tarrow 管理端启动 After Effects 服务端（Framewarden）。
2. 用户在 After Effects 的“窗口”菜单里打开 qel-agent 面板并点击 Start；只有 "backend" 为 "connected" 时才能执行脚本。
3. 首次使用时，用户需要在 After Effects 的首选项里允许脚本写入文件和访问网络。

推荐流程：
1. 开始时可以检查一次 /health；之后只在遇到 503、502、超时或连接中断时再检查。
2. 修改之前先读取相关状态（项目、合成、图层、属性）。
3. 一次只发送一个脚本，等到它的回复后再发下一个。
4. 修改之后读回关键状态，确认结果。
5. 只报告已经验证的结果，并保留请求 ID。

结果和错误：
- 每个错误回复的第一行是错误码，第二行是一句中文说明。
- 400 AE_INVALID_REQUEST：请求无效（脚本为空，或既不是 text/plain 也没有 JSON code 字段）。
- 413 AE_REQUEST_TOO_LARGE：脚本超过 256 KiB。
- 503 AE_BUSY、AE_RESET_REQUIRED、AE_INSTANCE_CONFLICT、AE_NOT_CONNECTED、AE_NOT_SUBMITTED：脚本没有提交。等待或请用户处理后再试。
- 502 AE_DELIVERY_UNKNOWN、AE_RESULT_INVALID、AE_CLEANUP_FAILED：投递或结果不确定，脚本可能已经执行；不要自动重试，先读回状态并询问用户。
- 504 AE_NOT_EXECUTED：脚本在超时前没有被领取，已撤回，没有执行，可以重新提交。
- 500 AE_SCRIPT_ERROR：脚本执行失败，保留错误文本。
- 面板的 Stop 只结束交换，不会中断正在执行的脚本。
- 如果 After Effects 卡死：请用户保存并退出 After Effects，然后在管理端使用复位；绝不要删除交换目录里的文件。

操作边界和限制：
- 只操作用户指定的项目、合成、图层和属性。
- 只有在用户明确要求、并确认路径和是否覆盖之后，才能打开、新建或保存其他项目文件。
- 同一时间只能有一个 After Effects 主进程在运行。
- 使用管理端显示的端口，不要自行更换地址。

请使用你自己的 Skill、工具或指令格式落地以上说明，不要修改地址、请求格式、错误语义或安全边界。)P";

// Every address here carries 18769, which must stay equal to skillPromptDefaultPort("blender") for
// port rewriting to reach it.
const char* const kBlenderBody = R"P(

服务目标：
- 服务：Blender（exec-tarrow-v1）。在正在运行的 Blender 里执行使用 bpy 的 Python 代码。

连接：
- 网关地址：http://127.0.0.1:18769/
- 检查状态：GET http://127.0.0.1:18769/health，"backend" 为 "connected" 或 "not_connected"。
- 执行代码：POST http://127.0.0.1:18769/，请求体为 text/plain 的 Python 代码，或 Content-Type 为 application/json 的 {"code": "代码"}。
- 成功时返回 HTTP 200，正文是代码打印到标准输出的内容（可能附带标准错误）。请用 print 明确输出需要的结果。
- 每个请求最多执行 120 秒。
- 请求体最大 4 MiB（4194304 字节）。代码会作为 JSON 字符串转发给插件，转义后最多 4194223 字节（4 MiB 减去 81 字节的消息外壳）：引号、反斜杠、换行、回车和制表符各占 2 个字节，其他控制字符各占 6 个字节。超出时返回 413，插件连接不受影响；需要传大量数据时，让脚本自己读写文件。
- 正在执行脚本时，/health 和 GET / 会排在它后面，等它结束（最多约 120 秒）才回答。脚本运行期间 /health 变慢不代表网关已停止，不要因此重启网关或重发脚本。

前置条件：
1. 用户启用 qel-agent 插件，并在 3D 视图的侧边栏打开它的面板。
2. 用户在面板的 Gateway Port 填入管理端显示的端口，然后点击 Start。
3. 用户在 Tarrow 管理端启动 Blender 服务端（Meshwarden）。
4. 两边谁先启动都可以；任何一边重启后，几秒内会自动重新连接。
5. 每个端口只连接一个 Blender 实例；最后点击 Start 的实例会接管连接，之前的面板显示 Taken over。

推荐流程：
1. 先检查 /health，确认 "backend" 为 "connected"。
2. 修改之前先读取相关状态（场景、对象、参数）。
3. 一次只发送一段代码，等到回复后再继续。
4. 修改之后读回关键状态，确认结果。
5. 只报告已经验证的结果。

编写脚本：
- 代码在 Blender 主线程上通过 bpy 执行。
- 只改动完成任务所需的内容，不要做无关的修改。
- 用 print 输出需要返回的值。

结果和错误：
- 200：执行成功，正文是输出。
- 400：脚本为空，或 JSON 没有有效的 code 字段。
- 500：脚本执行失败；保留 stdout、stderr 和错误信息。
- 503，或 /health 为 not_connected：插件没有连接。等几秒再试；仍然不行时，请用户在 Blender 的 qel-agent 面板中点击 Start，并检查 Status 和端口。
- 504：超过 120 秒。脚本可能仍在运行；不要自动重试会修改场景的脚本。
- 413：请求体超过 4 MiB，或代码转义后超过 4194223 字节；脚本没有发给插件。

操作边界和限制：
- 只操作用户指定的文件、场景、对象和参数。
- 只有在用户明确要求时，才能打开或保存其他 .blend 文件。
- 多个 Blender 实例需要使用不同的端口。
- 使用管理端显示的端口，不要自行更换地址。

请使用你自己的 Skill、工具或指令格式落地以上说明，不要修改地址、请求格式、错误语义或安全边界。)P";

const char* const kComputerUseBody = R"P(

服务目标：
- 服务：Computer Use（computer-use-v1）。截图、读取界面元素，并在可见桌面上操作鼠标和键盘。

连接：
- 网关地址：http://127.0.0.1:18773/
- 检查状态：GET http://127.0.0.1:18773/health，返回 "control"、"backend"、"accessibility"、"screenRecording"、"overlay"、"abortChannel"。
- 执行动作：POST http://127.0.0.1:18773/，Content-Type 为 application/json，每个请求一个动作 JSON；动作按到达顺序逐个执行。
- 请求体最大 64 KB。成功返回 HTTP 200 和 JSON；失败返回对应状态码和 {"error": 错误码, "message": 说明}。
- 只有 "control" 为 "active" 时才会执行输入。"paused" 表示用户正在使用电脑，要等用户停下来（最多等 30 秒）；"aborted" 只能由用户在管理端重新启动服务端来解除；"blocked" 表示没有准备好，会拒绝输入。
- 浏览器发出的请求会被拒绝；请使用 curl 等本机客户端。

推荐流程：
1. 截图并列出元素：{"action":"screenshot","path":"/tmp/tarrow-shot.png","elements":true}；只需要元素时用 {"action":"elements"}。
2. 根据截图和元素编号决定操作。
3. 点击某次快照里的元素编号：{"action":"left_click","element":12,"snapshot":"快照 ID"}。
4. 输入文本优先对元素使用 set_text：{"action":"set_text","element":12,"snapshot":"快照 ID","text":"内容"}。
5. 界面布局变化后（打开菜单、切换窗口、滚动）重新读取元素，不要沿用旧编号。
6. 界面响应慢时先 {"action":"wait","duration":1}，再重新截图确认结果。

动作和参数：
- 只读动作：screenshot、elements、list_displays、cursor_position、wait（"duration" 为秒，大于 0，最多 30）。
- 输入动作：mouse_move、left_click、right_click、middle_click、double_click、triple_click、left_click_drag、scroll、type、set_text、key。
- 目标用 "element"（加上 "snapshot"）或 "coordinate"（[x, y]）；left_click_drag 还需要 "start"（[x, y]）。
- screenshot 的 "path" 必须是绝对路径、以 .png 结尾、父目录已存在、不能是符号链接；只有 PNG 文件可以被覆盖；"annotate": true（需同时 "elements": true）会在旁边另存一份标注了元素编号的图片（a.png 的副本为 a.marked.png）。
- 坐标是截图像素；"display" 选择显示器，编号来自 list_displays。
- scroll 的 "direction" 为 up、down、left、right，"amount" 为 1–50。
- 点击或滚动时按住的修饰键写在 "text" 里，例如 "shift"、"cmd"、"cmd+shift"。
- key 的 "text" 使用 xdotool 写法，例如 Return、Tab、Escape、BackSpace、Delete、Page_Down、F5，组合键如 cmd+shift+s；type 的 "text" 不能为空，最多 4000 个字符。
- 在 Linux（X11）桌面上：cmd/command 就是 Control（常用快捷键的修饰键，cmd+c 即 Ctrl+C），option/alt 是 Alt，super/win/meta 是 Super（徽标键）；set_text 改用键盘时用 Control+A 全选。

结果验证和界面限制：
- 来源为 ax 的元素来自辅助功能树，比较可靠；来源为 ocr 的文字是识别出来的，位置和内容可能有偏差。
- 回复的 "truncated" 为 true，或带有 "truncation"（例如 "deadline"）时，说明元素列表不完整，需要缩小范围或重新读取。
- 菜单、快捷键和切换 App 都会改变界面；操作后先截图确认，再继续下一步。

错误和处理：
- 423 CU_USER_ABORTED：用户已经停止控制。立即停止所有操作并询问用户。
- 423 CU_USER_ACTIVE：用户正在使用电脑。等用户停下后再试。
- 409 CU_DISPLAY_CHANGED：显示器变化了，重新截图。
- 409 CU_STALE_ELEMENT：元素编号已失效，重新读取元素。
- 400 CU_INVALID_ACTION、CU_INVALID_PATH：请求或路径无效，按 message 修正。
- 409 CU_PATH_EXISTS：截图路径上已有不能覆盖的文件，换一个路径。
- 500 CU_SCREENSHOT_FAILED、CU_INPUT_FAILED：截图或输入失败，可以重试一次。
- 503 CU_PERMISSION_MISSING：缺少辅助功能或屏幕录制权限，请用户在管理端的 Computer Use 页面授权。
- 503 CU_OVERLAY_UNAVAILABLE、CU_ABORT_CHANNEL_UNAVAILABLE、CU_DISPLAY_UNAVAILABLE：服务端没有准备好，请用户检查管理端。
- 403：浏览器请求或 Host 不对。
- 404：只有 POST / 和 GET /health。

操作边界和限制：
- 只操作用户指定的窗口、文件和控件。
- 只有用户亲手按下 Esc 才会中止；中止之后只能由用户重新启动服务端。
- 截图保存到桌面、文稿或下载文件夹可能触发文件夹权限弹窗，优先使用项目目录或 /tmp。

请使用你自己的 Skill、工具或指令格式落地以上说明，不要修改地址、动作字段、错误语义或安全边界。)P";

const char* const kTerminalBody = R"P(

服务目标：
- 服务：沙箱命令行（terminal-exec-v1）。在用户于 Tarrow 管理端设置的允许目录里构建、运行、安装依赖和启动开发服务器。
- 允许目录由用户设置，你不能修改。

连接：
- 网关地址：http://127.0.0.1:18775/
- 检查状态：GET http://127.0.0.1:18775/health，返回 "workspaces"（全部允许目录）、"workspace"（默认工作目录）、"tools"（开发工具清单，每项为 {path, version} 或 null）和 "tools_status"（为 probing 时仍在检测）。
- 提交命令：POST http://127.0.0.1:18775/，Content-Type 为 application/json，例如 {"command":"npm test","wait_ms":10000,"max_output_bytes":262144}。
- "cwd" 可选：默认是第一个允许目录，否则必须是某个允许目录内的绝对路径。
- "wait_ms" 默认 10000，范围 0–30000；0 表示立即返回；等待结束时任务仍在运行，返回 202 和 "task_id"。
- "timeout_ms" 省略或为 0 表示不限时，否则为 1–2147483647，从进程启动时开始计算。
- 回复字段：task_id、status、stdout、stderr、exit_code、timed_out、output_truncated、blocked、error。
- 输出默认保留最新的 256 KiB，最多 1 MiB，超出时丢弃较早的输出。
- GET /tasks 列出任务；GET /tasks/{task_id} 查询任务；POST /tasks/{task_id}/cancel 取消任务（可能先返回 cancel_requested 为 true）。
- 任务状态：running、completed、failed、blocked、timed_out、cancelled。
- 提交返回 200 时仍要检查 exit_code；202 表示任务在后台运行；403 表示被策略拒绝；429 表示已有 4 个任务在运行；504 表示显式设置的时限已到；400 表示参数错误；404 表示任务不存在或已过期。
- 当前运行中最近 100 个已结束的任务可以查询；服务重启后都不保留；停止服务会结束正在运行的任务。

推荐流程：
1. 先读取 /health，确认允许目录和可用工具。
2. 提交命令。
3. 收到 202 时保存 "task_id"，轮询 GET /tasks/{task_id} 直到结束。
4. 开发服务器在前台运行：用 "wait_ms": 0 提交，需要时用 cancel 结束；不要用 shell 的 "&" 放到后台。
5. 只有任务已结束、exit_code 为 0 且行为已验证时才报告成功。
6. 403 会在 "matched_rules" 里列出命中的规则；用户可以在控制中心的“高风险命令”里允许该规则。不要改写命令来绕过拒绝。

能力与约束：
- 已验证可用：git、用系统编译器编译的单文件程序、Python、Node 和本地 npm 脚本；其余工具以 /health 的 "tools" 为准。
- 每条命令都在沙箱里运行：系统目录和工具链只读，只有允许目录和私有 HOME 可写；/tmp 是每个任务私有的，任务结束后清空；用户自己的主目录、其他用户的文件和 /etc/shadow 等系统机密不可见。
- 沙箱无法建立时（例如本机不允许用户命名空间或没有安装 bubblewrap），所有命令都会被拒绝，"error" 说明缺少什么，/health 的 "sandbox" 也会显示；不要尝试绕过。
- 缺少的工具由用户在控制中心的“开发工具”里安装；命令里的 brew install 会失败。
- POST /brew/install：{"formulae":["名称"]}，只接受 homebrew/core 的名称，最多 20 个，可选 "wait_ms"、"timeout_ms"、"max_output_bytes"，返回同样的任务 JSON；只有 /health 的 "homebrew" 里 "install_allowed" 为 true 时可用，否则返回 403（用户需要在开发工具里开启并重启服务端）。
- 语言运行时请安装到项目里或私有 HOME 里。
- git 可以在允许目录里提交；私有 HOME 里没有用户的 git 身份时，提交前请向用户确认 user.name 和 user.email；.git/hooks 不可写，.git/config 除非用户在控制中心允许也不可写；用户在控制中心允许 SSH 代理时，命令可以通过用户的 ssh-agent（SSH_AUTH_SOCK）推送到 SSH 远程，其他 Unix 套接字仍然连不上；未允许时 SSH 推送请交给用户；内核缺少 Landlock 的抽象 Unix 套接字限制（Linux 6.12 以前）时，允许 SSH 代理的命令会报错而不运行，请用户关闭 SSH 代理；HTTPS 远程不能使用用户保存的凭据。
- 可以下载网络内容，也可以监听端口；开发服务器请绑定 127.0.0.1。
- HOME 是私有的工具环境，在命令之间保留；~/.local/bin（pip --user 和 npm -g 安装到这里）、~/.cargo/bin 和 ~/go/bin 在 PATH 中。
- 不支持交互式输入。
- 任务结束（完成、取消、超时或服务停止）时，它启动的所有进程都会被结束，放到后台的进程也一样。
- 不能使用 Docker 等需要 Unix 套接字、挂载或新命名空间的工具；调试器不保证可用。
- rm -rf、find -delete、git reset --hard、git push --force 等破坏性命令默认会被拦截。
- 只做用户要求的事，绝不扩大自己的访问范围。

请使用你自己的 Skill、工具或指令格式落地以上说明，不要修改地址、请求字段、错误语义或授权边界。)P";

// Addresses carry 18765. bodyFor also returns this body for any unrecognized id, and
// skillPromptDefaultPort falls back to 18765 for the same ids, so the pair stays consistent.
const char* const kHoudiniBody = R"P(

服务目标：
- 服务：Houdini（exec-tarrow-v1）。在正在运行的 Houdini 主线程上执行使用 hou 的 Python 代码，默认作用于当前 .hip 文件。
- 本服务不会启动或退出 Houdini、hython 或网关。

连接：
- 网关地址：http://127.0.0.1:18765/
- 检查状态：GET http://127.0.0.1:18765/health，"backend" 为 "connected" 或 "not_connected"。
- 执行代码：POST http://127.0.0.1:18765/，请求体为 text/plain 的 Python 代码，或 Content-Type 为 application/json 的 {"code": "代码"}。
- 成功时返回 HTTP 200，正文是代码打印的标准输出。请用 print 明确输出，最后一个表达式的值不会返回。
- 每个请求最多执行 120 秒。
- 请求体最大 4 MiB（4194304 字节）。代码会作为 JSON 字符串转发给插件，转义后最多 4194223 字节（4 MiB 减去 81 字节的消息外壳）：引号、反斜杠、换行、回车和制表符各占 2 个字节，其他控制字符各占 6 个字节。超出时返回 413，插件连接不受影响；需要传大量数据时，让脚本自己读写文件。
- 正在执行脚本时，/health 和 GET / 会排在它后面，等它结束（最多约 120 秒）才回答。脚本运行期间 /health 变慢不代表网关已停止，不要因此重启网关或重发脚本。

前置条件：
1. 用户在 Tarrow 管理端启动 Houdini 服务端（Nodewarden）。
2. 用户在 Houdini 的 qel-agent Shelf 中点击 Start（等同于在 Houdini 的 Python Shell 中运行 qel_tarrow_plugin_houdini.start()；网关端口不是 Shelf 默认连接的端口时，按管理端设置步骤给出的 agent.start(gateway_port=端口) 启动）。
3. 两边谁先启动都可以；任何一边重启后，几秒内会自动重新连接。
4. 每个网关只连接一个 Houdini 实例；最后点击 Start 的实例会接管连接。

推荐流程：
1. 先检查 /health，确认 "backend" 为 "connected"。
2. 修改之前先读取相关节点和参数。
3. 一次只发送一段代码，等到回复后再继续。
4. 修改之后读回关键状态，确认结果。
5. 只报告已经验证的结果。

编写脚本：
- 通过 hou API 只操作用户指定的目标。
- 创建或修改了用户需要查看的网络时，调用 layoutChildren() 整理布局。
- 除非用户要求，不要播放时间线。
- 不要做大范围的场景修改。

结果和错误：
- 200：执行成功，正文是输出。
- 400：脚本为空，或 JSON 没有有效的 code 字段。
- 500：脚本执行失败；保留 traceback。
- 503，或 /health 为 not_connected：插件没有连接（回复正文提示的 qel_tarrow_plugin_houdini.start() 就是 Shelf 中的 Start）。等几秒再试；仍然不行时，请用户在 qel-agent Shelf 中点击 Start 并查看 Status。
- 504：超过 120 秒。不要断定执行失败，也不要重试会修改场景的脚本。
- 413：请求体超过 4 MiB，或代码转义后超过 4194223 字节；脚本没有发给插件。

操作边界和限制：
- 只操作用户指定的目标。
- 只有在用户明确要求时，才能打开或保存其他 .hip 文件。
- 绝不启动、退出或重启 Houdini。
- 使用管理端显示的端口；不要使用内部通道、旧的产品名称或已经停用的启动命令。

请使用你自己的 Skill、工具或指令格式落地以上说明，不要修改地址、请求格式、错误语义或安全边界。)P";

// Any id other than the four named ones falls through to the Houdini body.
const char* bodyFor(const std::string& serviceId) {
  if (serviceId == "aftereffects") return kAfterEffectsBody;
  if (serviceId == "blender") return kBlenderBody;
  if (serviceId == "computer-use") return kComputerUseBody;
  if (serviceId == "terminal") return kTerminalBody;
  return kHoudiniBody;
}

// Builds each prompt template at most once per key and keeps it for the life of the process. The
// static mutex guards the map against concurrent first calls.
const QString& templateFor(const std::string& serviceId) {
  static std::mutex mutex;
  static std::map<std::string, QString> templates;
  // Every id whose default port is 18765 is stored under "houdini". For example, "houdini" and
  // "unknown" both map to one entry, which also keeps the map from growing with each unknown id.
  std::string key = skillPromptDefaultPort(serviceId) == 18765 ? "houdini" : serviceId;
  // The key is derived before locking because skillPromptDefaultPort only compares strings and
  // needs no shared state.
  std::lock_guard lock(mutex);
  auto it = templates.find(key);
  if (it == templates.end()) {
    // Preface and body are decoded from UTF-8 and joined on the first request for the key. Later
    // calls find the entry and skip the work.
    it = templates.emplace(key, QString::fromUtf8(kPreface) + QString::fromUtf8(bodyFor(key))).first;
  }
  // Returning a reference after the lock is released holds because std::map never moves or
  // invalidates existing elements on insertion, and no entry is ever erased.
  return it->second;
}

}  // namespace

// Must agree with the addresses written in each body above. Unknown ids get 18765, matching
// bodyFor's fallback.
qint64 skillPromptDefaultPort(const std::string& serviceId) {
  if (serviceId == "aftereffects") return 18767;
  if (serviceId == "blender") return 18769;
  if (serviceId == "computer-use") return 18773;
  if (serviceId == "terminal") return 18775;
  return 18765;
}

QString skillPrompt(const std::string& serviceId, std::optional<qint64> port) {
  qint64 defaultPort = skillPromptDefaultPort(serviceId);
  // The template is copied into a local first, so replace below edits only this copy and never the
  // cached entry.
  QString text = templateFor(serviceId);
  qint64 written = port.value_or(defaultPort);
  if (written == defaultPort) return text;
  // Matching includes the host prefix, so only full addresses change and bare port numbers
  // elsewhere in the text stay as written.
  return text.replace(QStringLiteral("127.0.0.1:") + QString::number(defaultPort),
                      QStringLiteral("127.0.0.1:") + QString::number(written), Qt::CaseSensitive);
}

}  // namespace tarrow::manager
