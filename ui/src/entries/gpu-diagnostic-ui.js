// gpu-diagnostic-ui
