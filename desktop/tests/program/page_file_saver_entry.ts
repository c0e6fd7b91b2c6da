// The page's file service bundled on its own for the page tests, which save files through it inside
// real pages beside the built front end: exposed as `window.__files`.
import { FileService } from '@/application/services/file_services/file_service'
;(window as unknown as Record<string, unknown>).__files = { FileService }
