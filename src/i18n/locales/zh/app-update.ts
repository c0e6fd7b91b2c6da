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

// 设置中的恢复卡片（settings.groups.recovery*、settings.rollback）。
export const recoveryGroups = { recovery: '恢复', recoveryHint: '版本回退' }

export const rollback = {
  description: '当前安装的版本存在阻断性问题时，可回退到之前的稳定版本。',
  checking: '正在检查可回退的版本...',
  available: '有 {count} 个可回退的版本。',
  none: '此应用版本没有发布可回退的版本。',
  optionLabel: '版本 {version}',
  actions: {
    rollback: '回退',
    downloadWindows: '下载安装包',
    downloadMacos: '下载归档',
    checkedDownloads: '我已在下载文件夹中检查 {version}',
    retry: '重试',
  },
  dialog: {
    title: '回退到 {version}',
    contentWindows:
      'Ozmira Halvo 将下载并打开所选的回退安装包，然后自动关闭。如果 Windows 阻止降级，请先卸载当前版本，再重新运行安装包。',
    contentMacos:
      'Ozmira Halvo 将把所选的回退归档下载到下载文件夹。应用不会自动关闭；请按支持团队的说明手动替换应用。',
  },
  progress: {
    downloadingKnownWindows: '正在下载回退安装包... {percent}%',
    downloadingUnknownWindows: '正在下载回退安装包...',
    downloadingKnownMacos: '正在下载回退归档... {percent}%',
    downloadingUnknownMacos: '正在下载回退归档...',
  },
  notifications: {
    downloadedWindows: '回退安装包已保存并打开：{path}',
    downloadedMacos: '回退归档已保存：{path}',
    unavailable: '此应用版本没有可用的回退安装包。',
  },
  downloadedPathWindows: '安装包已保存到 {path}。',
  downloadedPathMacos: '回退归档已保存到 {path}。请按支持团队的说明手动替换应用。',
  errors: {
    checkFailed: '检查可回退版本失败。请检查网络，或联系支持团队。',
    downloadFailedWindows: '回退安装包下载失败。请检查网络，或联系支持团队。',
    downloadFailedMacos: '回退归档下载失败。请检查网络，或联系支持团队。',
    downloadOutcomeUnknown:
      '版本 {version} 的下载已超时，其文件仍可能出现。重试前请先在下载文件夹中检查版本 {version}。',
  },
}
