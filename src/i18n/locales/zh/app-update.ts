// 页脚的更新按钮及其安装对话框（settings.updates、windowFooter）。
export const updates = {
  checking: '正在检查更新...',
  upToDate: '当前版本 {version} 已是最新。',
  installing: '正在安装更新...',
  warnings: {
    platformUnavailable: '当前平台暂未发布已签名更新。',
  },
  actions: {
    updateNow: '立即更新',
    later: '稍后',
  },
  dialog: {
    title: '更新到 {version}',
    content: '发现一个已签名的 Ozmira Halvo 更新。现在安装吗？',
    restartWarning: '更新安装完成后，应用会关闭并重新启动。继续前请先保存你的工作。',
  },
  progress: {
    waiting: '正在准备更新...',
    downloadingUnknown: '正在下载更新...',
    downloadingKnown: '正在下载更新... {percent}%',
    installing: '正在安装更新...',
  },
  errors: {
    checkFailed: '检查更新失败。请检查网络，或联系支持团队。',
    staleSelection: '可用更新已变化。请关闭此对话框后重新检查。',
  },
}

export const windowFooter = {
  updateChecking: '正在检查更新...',
  updateUpToDate: '已是最新',
  updateAvailableHint: '更新 v{version}',
  updateInstalling: '正在安装更新...',
  updateWarning: '更新提醒',
  updateFailed: '更新失败',
}
