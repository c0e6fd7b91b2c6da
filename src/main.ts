import { bootstrapApp } from '@/bootstrap/app'

bootstrapApp('#app')
