<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Setting</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>用户名</source>
        <translation>Username</translation>
    </message>
    <message>
        <source>保存路径</source>
        <translation>Save Path</translation>
    </message>
    <message>
        <source>选择</source>
        <translation>Select</translation>
    </message>
    <message>
        <source>TCP端口</source>
        <translation>TCP Port</translation>
    </message>
    <message>
        <source>UDP端口</source>
        <translation>UDP Port</translation>
    </message>
    <message>
        <source>消息密钥</source>
        <translation>Message Key</translation>
    </message>
    <message>
        <source>语言</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>中文 (Chinese)</source>
        <translation>中文 (Chinese)</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>基本设置</source>
        <translation>Basic Settings</translation>
    </message>
    <message>
        <source>接收静音广播</source>
        <translation>Receive Mute Broadcast</translation>
    </message>
    <message>
        <source>加密数据</source>
        <translation>Encrypt Data</translation>
    </message>
    <message>
        <source>注册右键菜单</source>
        <translation>Register Context Menu</translation>
    </message>
    <message>
        <source>接收文件无需确认</source>
        <translation>Receive Files Without Confirmation</translation>
    </message>
    <message>
        <source>允许后台运行</source>
        <translation>Allow Running in Background</translation>
    </message>
    <message>
        <source>开机启动</source>
        <translation>Auto Start</translation>
    </message>
    <message>
        <source>开启web服务</source>
        <translation>Enable Web Service</translation>
    </message>
    <message>
        <source>开放Web服务</source>
        <translation>Open Web Service</translation>
    </message>
    <message>
        <source>主题</source>
        <translation>Theme</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>浅色</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>深色</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>祖母绿</source>
        <translation>Emerald</translation>
    </message>
    <message>
        <source>功能设置</source>
        <translation>Function Settings</translation>
    </message>
    <message>
        <source>选择文件夹</source>
        <translation>Select Folders</translation>
    </message>
</context>
<context>
    <name>DeviceSelecter</name>
    <message>
        <source>选择设备</source>
        <translation>Select Device</translation>
    </message>
    <message>
        <source>所有设备</source>
        <translation>All Devices</translation>
    </message>
    <message>
        <source>复制IP</source>
        <translation>Copy IP</translation>
    </message>
    <message>
        <source>复制名称</source>
        <translation>Copy Name</translation>
    </message>
    <message>
        <source>复制网页地址</source>
        <translation>Copy Web Address</translation>
    </message>
    <message>
        <source>复制所有</source>
        <translation>Copy All</translation>
    </message>
    <message>
        <source>设备名称: </source>
        <translation>Device Name: </translation>
    </message>
    <message>
        <source>设备电量: </source>
        <translation>Device Battery: </translation>
    </message>
    <message>
        <source>是否在充电: </source>
        <translation>Charging: </translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>设备IP: </source>
        <translation>Device IP: </translation>
    </message>
    <message>
        <source>网页地址: http://</source>
        <translation>Web Address: http://</translation>
    </message>
</context>
<context>
    <name>CopyableTextDialog</name>
    <message>
        <source>自由复制文本</source>
        <translation>Free Text Copy</translation>
    </message>
    <message>
        <source>复制全部文本</source>
        <translation>Copy All Text</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Tip</translation>
    </message>
    <message>
        <source>文本已复制到剪切板</source>
        <translation>Text copied to clipboard</translation>
    </message>
</context>
<context>
    <name>MessageFile</name>
    <message>
        <source>发送成功</source>
        <translation>Sent</translation>
    </message>
    <message>
        <source>发送失败</source>
        <translation>Send Failed</translation>
    </message>
    <message>
        <source>接收成功</source>
        <translation>Received</translation>
    </message>
    <message>
        <source>接收失败</source>
        <translation>Receive Failed</translation>
    </message>
    <message>
        <source>文件已被删除</source>
        <translation>File Deleted</translation>
    </message>
</context>
<context>
    <name>QuillmarWindow</name>
    <message>
        <source>Quillmar</source>
        <translation>Quillmar</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>所有设备</source>
        <translation>All Devices</translation>
    </message>
    <message>
        <source>选择文件</source>
        <translation>Select Files</translation>
    </message>
    <message>
        <source>选择文件夹</source>
        <translation>Select Folders</translation>
    </message>
    <message>
        <source>开启web服务</source>
        <translation>Enable Web Service</translation>
    </message>
    <message>
        <source>开启网页功能</source>
        <translation>Enable Web Service</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>删除消息</source>
        <translation>Delete Message</translation>
    </message>
    <message>
        <source>删除所有消息</source>
        <translation>Delete All Messages</translation>
    </message>
    <message>
        <source>删除文本消息</source>
        <translation>Delete Text Messages</translation>
    </message>
    <message>
        <source>删除文件消息</source>
        <translation>Delete File Messages</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Tip</translation>
    </message>
    <message>
        <source>接收文件请求</source>
        <translation>Receive File Request</translation>
    </message>
    <message>
        <source>是否接收设备：【%1】发送的%2个文件</source>
        <translation>Do you want to receive the %2 files from device:【%1】</translation>
    </message>
    <message>
        <source>接收</source>
        <translation>Accept</translation>
    </message>
    <message>
        <source>拒绝</source>
        <translation>Reject</translation>
    </message>
</context>
<context>
    <name>About</name>
    <message>
        <source>&lt;a href="checkupdate"&gt;检查更新&lt;/a&gt;</source>
        <translation>&lt;a href="checkupdate"&gt;Check for Updates&lt;/a&gt;</translation>
    </message>
</context>
</TS>
