// The card "Product mappings and market data": the own catalogue's tree, its single and bulk
// editors, the product-mappings CSV file and the display formats.
export default {
  title: 'Product mappings and market data',
  refresh: 'Refresh',
  unavailable: 'The catalog is unavailable. Refresh before editing.',
  recoveryRequired: 'Refresh the catalog before making further changes.',
  legacyContracts:
    '{count} existing contract mappings remain read-only. Confirm a product mapping to replace overlapping mappings.',
  single: {
    save: 'Save',
    delete: 'Delete',
    title: 'Product mappings',
    newProduct: 'New Halvo product',
    confirm: 'I confirm these products are equivalent and approve automatic maturity matching.',
    deleteConfirm: 'Delete {id}? Its contracts will return to native adapter identity.',
    blocked:
      'The edit was not confirmed. Reload the saved record and review it before submitting again.',
  },
  bulk: {
    title: 'Bulk mapping',
    confirm:
      'I reviewed every staged equivalence, suggestion and deletion, and approve this whole batch.',
    failed:
      'The batch could not be confirmed. Your draft is kept. Refresh, review changed saved rows, and confirm again. Nothing is retried automatically.',
    resolve: 'Resolve {count} rows before saving. Your draft is kept.',
    discard: 'Discard staged changes?',
  },
  formats: {
    future: 'Futures',
    forward: 'Forwards',
  },
  csv: {
    csvHeaders:
      'Use these CSV headers: halvo_product_id, product_kind, adapter_type, adapter_exchange_name, product_name.',
    csvInvalid: 'Choose a readable, nonempty CSV mapping file.',
    csvLimit:
      'Use a CSV up to 2 MiB, 10,000 source rows and 2,000 products. Save at most 2,000 product changes per batch.',
    csvRow:
      'CSV row {row} has missing fields, inconsistent product types or repeated adapter mappings.',
    csvReadFailed: 'The CSV could not be read in time. Choose the file again.',
  },
}
