// Documents as the page and the public service would make them: a capability
// snapshot with a passport sealed by the independent canonical writer, and
// hand-off documents for the local preparation tools.
import { canonicalSha256 } from './canonical.mjs';

export const TOOL_NAMES = [
  'veltrano_get_torvane_status',
  'veltrano_get_machine_profile',
  'veltrano_get_hardware_doctor',
  'veltrano_list_installed_models',
  'veltrano_get_model_recommendation',
  'veltrano_get_benchmark_proofs',
  'veltrano_get_capability_passport',
  'veltrano_get_corvessa_desk_handoff',
];

export function capabilitySnapshot() {
  const passport = {
    schema: 'veltrano.ai_capability_passport.v1',
    document_kind: 'capability_snapshot',
    passport_version: '1.6.0',
    assurance: {
      level: 'self_consistency_only',
      producer_layer: 'desktop_webview',
      digest_generated_by: 'web_crypto_sha256',
      native_rederived: false,
      os_key_attested: false,
      machine_identity_proven: false,
      owner_identity_proven: false,
      provenance_verified: false,
      portable_unsigned_json: true,
    },
    machine: { cpu_name: 'Intel Core i7-13700K', ram_gb: 64, gpu_name: 'AMD Radeon RX 7900 XT', vram_gb: 20 },
    machine_provenance: { source: 'scan_machine', captured_at_ms: 1785146400000 },
    binding: { os: 'linux', build_id: '20260913142000', app_version: '0.1.2' },
    hardware_doctor: { verdict: 'Prêt — accélération ROCm', findings: ['Pilote « amdgpu » chargé', '🚀 rapide'] },
    runtime_readiness: { ollama: 'ready', comfyui: null },
    model_autopilot: { model: 'mistral-small:24b', reason: 'tient en VRAM', score: 91.5 },
  };
  passport.integrity = {
    algorithm: 'SHA-256',
    canonicalization: 'recursive-key-sort-json-v1',
    scope: 'canonical_document_without_integrity',
    digest: canonicalSha256(passport),
    verification_semantics: 'coherence_not_provenance',
    identity_signature: false,
  };
  return {
    schema: 'veltrano.local_capability_bridge.v1',
    contract_version: '2026-07-27',
    generated_at: '2026-07-27T10:00:00.000Z',
    read_only: true,
    permissions: {
      read_capabilities: true,
      install_models: false,
      delete_models: false,
      run_benchmark: false,
      run_chat: false,
      access_personal_files: false,
      run_backtests: false,
      execute_trades: false,
      write_configuration: false,
    },
    privacy: {
      local_only: true,
      ephemeral: true,
      raw_prompts_included: false,
      raw_model_outputs_included: false,
      account_tokens_included: false,
    },
    mcp: {
      read_only: true,
      actions_exposed: false,
      transport: 'streamable_http',
      protocol_version: '2025-11-25',
      tools: [...TOOL_NAMES].reverse(),
    },
    passport,
    installed_models: [
      { model_name: 'mistral-small', model_tag: '24b', size_gb: 14.3, runtime: 'ollama', quantization: 'Q4_K_M' },
      { model_name: 'qwen3', model_tag: '8b', size_gb: 5.2, runtime: 'ollama', quantization: 'Q4_K_M' },
    ],
    recommendation: { model: 'mistral-small:24b', label: 'Modèle conseillé', why: ['VRAM suffisante'] },
    benchmark_proofs: [{ model: 'qwen3:8b', tokens_per_second: 58.25, measurement_source: 'ollama_api' }],
    corvessa_desk: { profile: 'bounded', notes: 'Lecture seule — "aucun ordre"' },
  };
}

const CONTRACTS = {
  install_model: {
    tool: 'veltrano_prepare_model_install',
    observation_tool: 'veltrano_list_installed_models',
    evidence: ['catalog_model_match', 'runtime_preflight', 'storage_preflight'],
  },
  run_benchmark: {
    tool: 'veltrano_prepare_benchmark',
    observation_tool: 'veltrano_list_installed_models',
    evidence: ['installed_model_exact_ref', 'fixed_benchmark_protocol'],
  },
  export_report: {
    tool: 'veltrano_prepare_report_export',
    observation_tool: 'veltrano_get_benchmark_proofs',
    evidence: ['frozen_report_digest', 'bounded_export_target'],
  },
};

export function toolOf(workflow) {
  return CONTRACTS[workflow].tool;
}

// A hand-off for `workflow`, created a minute before `nowMs`, with its digest
// and identifier computed over the document without those two members.
export function handoffFor(workflow, nowMs, { objective, target, limits, ttl = 900 } = {}) {
  const contract = CONTRACTS[workflow];
  const created = nowMs - 60000;
  const doc = {
    schema_version: 'veltrano.local_handoff.v1',
    contract_version: '2026-08-15.candidate.2',
    control_plane_contract: 'veltrano.control-plane.v1',
    source: 'public_site_mcp',
    destination: 'local_torvane',
    workflow,
    objective: objective ?? 'Préparer le modèle conseillé',
    target: target ?? 'machine locale',
    created_at: new Date(created).toISOString(),
    expires_at: new Date(created + ttl * 1000).toISOString(),
    ttl_seconds: ttl,
    local_mapping: {
      observation_tool: contract.observation_tool,
      preparation_tool: contract.tool,
      control_tool: 'veltrano_action_go',
      authorization_channel: 'conversation_go',
    },
    required_evidence: contract.evidence,
    execution: {
      authorized: false,
      commands_included: false,
      endpoint_included: false,
      token_included: false,
      human_only_attested: false,
      local_revalidation_required: true,
      exact_plan_go_required: true,
    },
    canonicalization: 'sorted-json-utf8-v1',
    limits: limits ?? ['Aucune exécution sans GO exact'],
  };
  const digest = canonicalSha256(doc);
  return { ...doc, plan_sha256: digest, handoff_id: `handoff-${digest.slice(0, 24)}` };
}
