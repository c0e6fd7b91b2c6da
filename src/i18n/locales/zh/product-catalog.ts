// “品种映射与行情”卡片：自有目录的树、单品种与批量编辑、品种映射 CSV 文件和显示格式。
export default {
  title: '品种映射与行情',
  refresh: '刷新',
  unavailable: '目录不可用，请刷新后再编辑。',
  recoveryRequired: '请先刷新目录，再进行后续修改。',
  legacyContracts: '现有 {count} 个合约映射为只读。确认品种映射后将替换重叠的映射。',
  single: {
    save: '保存',
    delete: '删除',
    title: '品种映射',
    newProduct: '新建 Halvo 品种',
    confirm: '我确认这些品种等价，并同意按到期月份自动匹配。',
    deleteConfirm: '删除 {id}？其合约将恢复为原生适配器标识。',
    blocked: '修改未被确认。请重新加载已保存的记录并核对后再提交。',
  },
  bulk: {
    title: '批量映射',
    confirm: '我已核对每一项暂存的等价关系、建议和删除，并批准整批修改。',
    failed: '整批修改未被确认，草稿已保留。请刷新、核对已修改的已保存行后再确认。不会自动重试。',
    resolve: '保存前请处理 {count} 行问题，草稿已保留。',
    discard: '放弃暂存的修改？',
  },
  formats: {
    future: '期货',
    forward: '远期',
  },
  csv: {
    csvHeaders:
      '请使用以下 CSV 表头：halvo_product_id, product_kind, adapter_type, adapter_exchange_name, product_name。',
    csvInvalid: '请选择可读取且非空的 CSV 映射文件。',
    csvLimit: 'CSV 不得超过 2 MiB、10,000 行来源和 2,000 个品种；每批最多保存 2,000 项品种修改。',
    csvRow: 'CSV 第 {row} 行字段缺失、品种类型不一致或适配器映射重复。',
    csvReadFailed: '未能及时读取 CSV，请重新选择文件。',
  },
}
