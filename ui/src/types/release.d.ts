// The documents of the release strip (release/): the release proof the
// reports quote, the strip's view and the activation milestones record.
// Read by the type checker only.

/** `releaseProof` (release/proof.js): the running build against the public release, quoted by the reports. */
export interface ReleaseProof {
  app_version: string;
  channel: string;
  release_label: string;
  build_id: string;
  source_commit: string;
  public_build_id: string;
  build_matches_public: boolean;
  release_authorization_valid: boolean;
  release_authorization_key_id: string;
  release_authorization_algorithm: string;
  release_manifest_sha256: string;
  release_signed_at: string;
  update_status: import("../release/policy.js").UpdateStatusKey;
  update_available: boolean;
  target_os: string;
  target_arch: string;
  target_platform: string;
  published_at: string;
  file_name: string;
  original_name: string;
  platform: string;
  sha256: string;
  url: string;
  size: string;
  freshness_ok: boolean;
  freshness_source: string;
  freshness_artifact: string;
}

/** The running build's identity as the page keeps it (release/strip.js `loadAppBuildInfo`). */
export interface AppBuildInfo {
  app_version: string;
  channel: string;
  build_id: string;
  source_commit: string;
  target_os: string;
  target_arch: string;
}

/** The strip's title, text and link (release/proof.js `releaseView`, `releaseFallbackView`). */
export interface ReleaseStripView {
  title: string;
  text: string;
  link: { href: string; label: string; download: string };
}

/** The build the activation milestones belong to (release/activation.js `activationBuild`). */
export interface ActivationBuild {
  app_version: string;
  build_id: string;
  release_channel: string;
}

/** The activation record kept in local storage (release/activation.js `freshActivationRecord`). */
export interface ActivationRecord {
  schema: "veltrano.activation_funnel.v1";
  created_at: string;
  /** Written when a milestone is first recorded. */
  updated_at?: string;
  build: ActivationBuild;
  /** By milestone key: when it was first reached, null before. */
  milestones: { [milestone: string]: string | null };
  privacy: ActivationPrivacy;
}

export interface ActivationPrivacy {
  local_only: true;
  uploaded_automatically: false;
  contains_prompt: false;
  contains_model_output: false;
  contains_machine_identifier: false;
  contains_file_path: false;
}

/** `activationFunnelSnapshot` (release/activation.js): the record as the reports read it. */
export interface ActivationFunnelSnapshot {
  schema: "veltrano.activation_funnel.v1";
  build: Partial<ActivationBuild>;
  privacy: ActivationPrivacy;
  /** By milestone key. */
  milestones: { [milestone: string]: { reached: boolean; first_at: string } };
  completed: boolean;
  scan_to_first_benchmark_ms: number | null;
}

/** release/strip.js: what the strip keeps in the page's working state. */
export interface ReleaseState {
  /** The release answer as it came (native or the public feed), null when the check failed, undefined before. */
  release: unknown;
}
