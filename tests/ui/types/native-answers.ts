// The native answer goldens, each written by its producer's own C++ test,
// checked against the answer type the page reads it through
// (ui/src/types/native.d.ts). Checked by `tsc -p tests/ui/tsconfig.native.json`
// (scripts/test).
//
// A JSON module import types every string member as `string` and every
// boolean as `boolean`, so a golden imported here cannot satisfy a literal
// union ("gpu" | "cpu") nor a literal member (`local_only: true`) as such.
// The imports are therefore checked against `Widen<T>` — the answer type with
// each literal replaced by its primitive — which still fails on a missing
// member, a member of another type and, through `NoExtra`, a member the type
// does not declare (`satisfies` alone checks extra members only on literals).
// The literals themselves are checked by tests/ui/types/generated/
// native-answer-literals.ts, which tests/ui/tools/write-native-answer-literals.mjs
// writes from the same files as object literals under `satisfies` with the
// exact answer type: there each string keeps its own value, so a value
// outside a literal union fails.
import type { NativeAnswers } from "../../../ui/src/types/native";

import scanMachine from "../../fixtures/scan/nvidia_desktop/expected-scan.json";
import benchmarkOllama from "../../vectors/native-benchmark-answer.json";
import listSorvelBenchmarkHistory from "../../vectors/native-answers/list_sorvel_benchmark_history.json";
import importSorvelBenchmarkHistory from "../../vectors/native-answers/import_sorvel_benchmark_history.json";
import startLocalCapabilityBridge from "../../vectors/native-answers/start_local_capability_bridge.json";
import getLocalCapabilityBridgeStatus from "../../vectors/native-answers/get_local_capability_bridge_status.json";
import startLocalActionLane from "../../vectors/native-answers/start_local_action_lane.json";
import getLocalActionLaneStatus from "../../vectors/native-answers/get_local_action_lane_status.json";
import getEvidenceLedger from "../../vectors/native-answers/get_evidence_ledger.json";
import appendEvidenceEntry from "../../vectors/native-answers/append_evidence_entry.json";
import exportSorvelProofBundle from "../../vectors/native-answers/export_sorvel_proof_bundle.json";
import verifySorvelProofBundle from "../../vectors/native-answers/verify_sorvel_proof_bundle.json";
import assessImageReadiness from "../../vectors/native-answers/assess_image_readiness.json";
import probeComfyuiRuntime from "../../vectors/native-answers/probe_comfyui_runtime.json";
import probeComfyuiRuntimeSilent from "../../vectors/comfyui-probe-silent-answer.json";
import preflightOllamaInstall from "../../vectors/native-answers/preflight_ollama_install.json";
import preflightOllamaInstallUnknownSpace from "../../vectors/install-preflight-unknown-space-answer.json";
import startComfyuiImageBenchmark from "../../vectors/native-answers/start_comfyui_image_benchmark.json";
import getComfyuiImageBenchmark from "../../vectors/native-answers/get_comfyui_image_benchmark.json";
import inspectComfyuiModelLibrary from "../../vectors/image-model-library-answer.json";
import startComfyuiModelInstall from "../../vectors/native-answers/start_comfyui_model_install.json";
import getComfyuiModelDownload from "../../vectors/native-answers/get_comfyui_model_download.json";
import exportComfyuiWorkflowPack from "../../vectors/native-answers/export_comfyui_workflow_pack.json";
import prepareImageInstallHandoff from "../../vectors/native-answers/prepare_image_install_handoff.json";
import prepareImageInstallHandoffEligible from "../../vectors/image-install-handoff-eligible-answer.json";
import launchOfficialComfyuiHandoff from "../../vectors/native-answers/launch_official_comfyui_handoff.json";
import prepareComfyuiImageBenchmark from "../../vectors/native-answers/prepare_comfyui_image_benchmark.json";
import cancelPendingComfyuiImageBenchmark from "../../vectors/native-answers/cancel_pending_comfyui_image_benchmark.json";
import getComfyuiModelCatalog from "../../vectors/native-answers/get_comfyui_model_catalog.json";
import prepareComfyuiModelInstall from "../../vectors/native-answers/prepare_comfyui_model_install.json";
import prepareComfyuiModelInstallConflict from "../../vectors/comfyui-model-install-conflict-answer.json";
import cancelComfyuiModelDownload from "../../vectors/native-answers/cancel_comfyui_model_download.json";
import verifyComfyuiCatalogModel from "../../vectors/native-answers/verify_comfyui_catalog_model.json";
import verifyComfyuiCatalogModelMismatch from "../../vectors/comfyui-model-verification-mismatch-answer.json";
import removeComfyuiCatalogModel from "../../vectors/native-answers/remove_comfyui_catalog_model.json";
import compileBrightfoldStackPlan from "../../vectors/native-answers/compile_brightfold_stack_plan.json";
import compileBrightfoldStackScoreboard from "../../vectors/native-answers/compile_brightfold_stack_scoreboard.json";
import exportBrightfoldStackStarter from "../../vectors/native-answers/export_brightfold_stack_starter.json";
import evaluateBrightfoldStackArtifact from "../../vectors/native-answers/evaluate_brightfold_stack_artifact.json";
import evaluateBrightfoldStackArtifactFailure from "../../vectors/brightfold-stack-failure-receipt-answer.json";
import compileBrightfoldStackCompass from "../../vectors/native-answers/compile_brightfold_stack_compass.json";
import recordBrightfoldStackFinishReview from "../../vectors/native-answers/record_brightfold_stack_finish_review.json";
import prepareBenchmarkContribution from "../../vectors/native-answers/prepare_benchmark_contribution.json";
import prepareBenchmarkContributionDuplicate from "../../vectors/benchmark-contribution-duplicate-answer.json";
import exportBenchmarkContribution from "../../vectors/native-answers/export_benchmark_contribution.json";
import revokeBenchmarkContribution from "../../vectors/native-answers/revoke_benchmark_contribution.json";
import revokeBenchmarkContributionWithToken from "../../vectors/native-answers/revoke_benchmark_contribution_with_token.json";
import getAgentAdapterPolicyCatalog from "../../vectors/native-answers/get_agent_adapter_policy_catalog.json";
import listLocalActionRequests from "../../vectors/native-answers/list_local_action_requests.json";
import requestNativeLocalActionRejection from "../../vectors/native-answers/request_native_local_action_rejection.json";
import requestNativeLocalActionExecution from "../../vectors/native-answers/request_native_local_action_execution.json";
import requestNativeLocalActionExecutionFailed from "../../vectors/local-action-execution-failed-answer.json";
import stopLocalActionLane from "../../vectors/native-answers/stop_local_action_lane.json";
import stopLocalCapabilityBridge from "../../vectors/native-answers/stop_local_capability_bridge.json";
import clearEvidenceLedger from "../../vectors/native-answers/clear_evidence_ledger.json";
import clearSorvelBenchmarkHistory from "../../vectors/native-answers/clear_sorvel_benchmark_history.json";
import chatOllama from "../../vectors/native-answers/chat_ollama.json";
import observePlankaBoard from "../../vectors/native-answers/observe_planka_board.json";
import compileWorkCard from "../../vectors/native-answers/compile_work_card.json";
import compileWorkCardBlocked from "../../vectors/dorudevir-compile-blocked-answer.json";
import routeDorudevirCapabilities from "../../vectors/native-answers/route_dorudevir_capabilities.json";
import inspectAgentRuntime from "../../vectors/agent-runtime-doctor-answer.json";
import inspectAgentRuntimeNotDetected from "../../vectors/agent-runtime-doctor-not-detected-answer.json";
import getAppBuildInfo from "../../vectors/native-answers/get_app_build_info.json";
import saveLocalSnapshot from "../../vectors/native-answers/save_local_snapshot.json";
import listLocalSnapshots from "../../vectors/native-answers/list_local_snapshots.json";
import deleteLocalSnapshot from "../../vectors/native-answers/delete_local_snapshot.json";
import clearLocalSnapshots from "../../vectors/native-answers/clear_local_snapshots.json";
import exportObsidianVault from "../../vectors/native-answers/export_obsidian_vault.json";
import openObsidianVault from "../../vectors/native-answers/open_obsidian_vault.json";
import writeWindowsRecipeFile from "../../vectors/native-answers/write_windows_recipe_file.json";
import installOllamaModel from "../../vectors/native-answers/install_ollama_model.json";
import installOllamaModelFailed from "../../vectors/ollama-install-failed-answer.json";
import deleteOllamaModel from "../../vectors/native-answers/delete_ollama_model.json";
import deleteOllamaModelFailed from "../../vectors/ollama-removal-failed-answer.json";
import cancelOllamaInstall from "../../vectors/native-answers/cancel_ollama_install.json";
import cancelOllamaInstallIdle from "../../vectors/ollama-install-cancel-idle-answer.json";
import installOllamaRuntime from "../../vectors/native-answers/install_ollama_runtime.json";
import installOllamaRuntimeAbsent from "../../vectors/ollama-runtime-absent-answer.json";
import installWslRuntime from "../../vectors/native-answers/install_wsl_runtime.json";
import requestNativeLocalActionApproval from "../../vectors/native-answers/request_native_local_action_approval.json";
import openExternalUrl from "../../vectors/native-answers/open_external_url.json";
import getDesktopAuth from "../../vectors/native-answers/get_desktop_auth.json";
import clearDesktopAuth from "../../vectors/native-answers/clear_desktop_auth.json";
import generateLorekiln from "../../vectors/native-answers/generate_lorekiln.json";

// The type with every literal widened to its primitive, as a JSON import types it.
type Widen<T> = T extends string
  ? string
  : T extends number
    ? number
    : T extends boolean
      ? boolean
      : T extends null
        ? null
        : T extends readonly (infer E)[]
          ? Widen<E>[]
          : T extends object
            ? { [K in keyof T]: Widen<T[K]> }
            : T;

// The keys and member types of every member of a union.
type KeysOf<T> = T extends object ? keyof T : never;
type MemberOf<T, K extends PropertyKey> = T extends object ? (K extends keyof T ? T[K] : never) : never;
type ElementOf<T> = T extends readonly (infer E)[] ? E : never;

// `V` with every member `T` does not declare turned into `never`, at any depth
// (an `unknown` member of `T` may hold anything).
type NoExtra<T, V> = unknown extends T
  ? V
  : V extends readonly (infer E)[]
    ? NoExtra<ElementOf<T>, E>[]
    : V extends object
      ? { [K in keyof V]: K extends KeysOf<T> ? NoExtra<MemberOf<T, K>, V[K]> : never }
      : V;

// A JSON import types an array of objects of different members as a union
// whose members each list the others' members as `?: undefined`; JSON holds
// no undefined, so those are dropped before the check.
type Strip<V> = V extends readonly (infer E)[]
  ? Strip<E>[]
  : V extends object
    ? { [K in keyof V as [V[K]] extends [undefined] ? never : K]-?: Strip<Exclude<V[K], undefined>> }
    : V;
declare function strip<V>(value: V): Strip<V>;

// What the imported golden of `C` must satisfy.
type Golden<C extends keyof NativeAnswers, V> = Widen<NativeAnswers[C]> & NoExtra<NativeAnswers[C], Strip<V>>;

strip(scanMachine) satisfies Golden<"scan_machine", typeof scanMachine>;
strip(benchmarkOllama.answer) satisfies Golden<"benchmark_ollama", typeof benchmarkOllama.answer>;
strip(listSorvelBenchmarkHistory) satisfies Golden<"list_sorvel_benchmark_history", typeof listSorvelBenchmarkHistory>;
strip(importSorvelBenchmarkHistory) satisfies Golden<"import_sorvel_benchmark_history", typeof importSorvelBenchmarkHistory>;
strip(startLocalCapabilityBridge) satisfies Golden<"start_local_capability_bridge", typeof startLocalCapabilityBridge>;
strip(getLocalCapabilityBridgeStatus) satisfies Golden<"get_local_capability_bridge_status", typeof getLocalCapabilityBridgeStatus>;
strip(startLocalActionLane) satisfies Golden<"start_local_action_lane", typeof startLocalActionLane>;
strip(getLocalActionLaneStatus) satisfies Golden<"get_local_action_lane_status", typeof getLocalActionLaneStatus>;
strip(getEvidenceLedger) satisfies Golden<"get_evidence_ledger", typeof getEvidenceLedger>;
strip(appendEvidenceEntry) satisfies Golden<"append_evidence_entry", typeof appendEvidenceEntry>;
strip(exportSorvelProofBundle) satisfies Golden<"export_sorvel_proof_bundle", typeof exportSorvelProofBundle>;
strip(verifySorvelProofBundle) satisfies Golden<"verify_sorvel_proof_bundle", typeof verifySorvelProofBundle>;
strip(assessImageReadiness) satisfies Golden<"assess_image_readiness", typeof assessImageReadiness>;
strip(probeComfyuiRuntime) satisfies Golden<"probe_comfyui_runtime", typeof probeComfyuiRuntime>;
strip(probeComfyuiRuntimeSilent) satisfies Golden<"probe_comfyui_runtime", typeof probeComfyuiRuntimeSilent>;
strip(preflightOllamaInstall) satisfies Golden<"preflight_ollama_install", typeof preflightOllamaInstall>;
strip(preflightOllamaInstallUnknownSpace) satisfies Golden<"preflight_ollama_install", typeof preflightOllamaInstallUnknownSpace>;
strip(startComfyuiImageBenchmark) satisfies Golden<"start_comfyui_image_benchmark", typeof startComfyuiImageBenchmark>;
strip(getComfyuiImageBenchmark) satisfies Golden<"get_comfyui_image_benchmark", typeof getComfyuiImageBenchmark>;
strip(inspectComfyuiModelLibrary) satisfies Golden<"inspect_comfyui_model_library", typeof inspectComfyuiModelLibrary>;
strip(startComfyuiModelInstall) satisfies Golden<"start_comfyui_model_install", typeof startComfyuiModelInstall>;
strip(getComfyuiModelDownload) satisfies Golden<"get_comfyui_model_download", typeof getComfyuiModelDownload>;
strip(exportComfyuiWorkflowPack) satisfies Golden<"export_comfyui_workflow_pack", typeof exportComfyuiWorkflowPack>;
strip(prepareImageInstallHandoff) satisfies Golden<"prepare_image_install_handoff", typeof prepareImageInstallHandoff>;
strip(prepareImageInstallHandoffEligible) satisfies Golden<"prepare_image_install_handoff", typeof prepareImageInstallHandoffEligible>;
strip(launchOfficialComfyuiHandoff) satisfies Golden<"launch_official_comfyui_handoff", typeof launchOfficialComfyuiHandoff>;
strip(prepareComfyuiImageBenchmark) satisfies Golden<"prepare_comfyui_image_benchmark", typeof prepareComfyuiImageBenchmark>;
strip(cancelPendingComfyuiImageBenchmark) satisfies Golden<"cancel_pending_comfyui_image_benchmark", typeof cancelPendingComfyuiImageBenchmark>;
strip(getComfyuiModelCatalog) satisfies Golden<"get_comfyui_model_catalog", typeof getComfyuiModelCatalog>;
strip(prepareComfyuiModelInstall) satisfies Golden<"prepare_comfyui_model_install", typeof prepareComfyuiModelInstall>;
strip(prepareComfyuiModelInstallConflict) satisfies Golden<"prepare_comfyui_model_install", typeof prepareComfyuiModelInstallConflict>;
strip(cancelComfyuiModelDownload) satisfies Golden<"cancel_comfyui_model_download", typeof cancelComfyuiModelDownload>;
strip(verifyComfyuiCatalogModel) satisfies Golden<"verify_comfyui_catalog_model", typeof verifyComfyuiCatalogModel>;
strip(verifyComfyuiCatalogModelMismatch) satisfies Golden<"verify_comfyui_catalog_model", typeof verifyComfyuiCatalogModelMismatch>;
strip(removeComfyuiCatalogModel) satisfies Golden<"remove_comfyui_catalog_model", typeof removeComfyuiCatalogModel>;
strip(compileBrightfoldStackPlan) satisfies Golden<"compile_brightfold_stack_plan", typeof compileBrightfoldStackPlan>;
strip(compileBrightfoldStackScoreboard) satisfies Golden<"compile_brightfold_stack_scoreboard", typeof compileBrightfoldStackScoreboard>;
strip(exportBrightfoldStackStarter) satisfies Golden<"export_brightfold_stack_starter", typeof exportBrightfoldStackStarter>;
strip(evaluateBrightfoldStackArtifact) satisfies Golden<"evaluate_brightfold_stack_artifact", typeof evaluateBrightfoldStackArtifact>;
strip(evaluateBrightfoldStackArtifactFailure) satisfies Golden<"evaluate_brightfold_stack_artifact", typeof evaluateBrightfoldStackArtifactFailure>;
strip(compileBrightfoldStackCompass) satisfies Golden<"compile_brightfold_stack_compass", typeof compileBrightfoldStackCompass>;
strip(recordBrightfoldStackFinishReview) satisfies Golden<"record_brightfold_stack_finish_review", typeof recordBrightfoldStackFinishReview>;
strip(prepareBenchmarkContribution) satisfies Golden<"prepare_benchmark_contribution", typeof prepareBenchmarkContribution>;
strip(prepareBenchmarkContributionDuplicate) satisfies Golden<"prepare_benchmark_contribution", typeof prepareBenchmarkContributionDuplicate>;
strip(exportBenchmarkContribution) satisfies Golden<"export_benchmark_contribution", typeof exportBenchmarkContribution>;
strip(revokeBenchmarkContribution) satisfies Golden<"revoke_benchmark_contribution", typeof revokeBenchmarkContribution>;
strip(revokeBenchmarkContributionWithToken) satisfies Golden<"revoke_benchmark_contribution_with_token", typeof revokeBenchmarkContributionWithToken>;
strip(getAgentAdapterPolicyCatalog) satisfies Golden<"get_agent_adapter_policy_catalog", typeof getAgentAdapterPolicyCatalog>;
strip(listLocalActionRequests) satisfies Golden<"list_local_action_requests", typeof listLocalActionRequests>;
strip(requestNativeLocalActionRejection) satisfies Golden<"request_native_local_action_rejection", typeof requestNativeLocalActionRejection>;
strip(requestNativeLocalActionExecution) satisfies Golden<"request_native_local_action_execution", typeof requestNativeLocalActionExecution>;
strip(requestNativeLocalActionExecutionFailed) satisfies Golden<"request_native_local_action_execution", typeof requestNativeLocalActionExecutionFailed>;
strip(stopLocalActionLane) satisfies Golden<"stop_local_action_lane", typeof stopLocalActionLane>;
strip(stopLocalCapabilityBridge) satisfies Golden<"stop_local_capability_bridge", typeof stopLocalCapabilityBridge>;
strip(clearEvidenceLedger) satisfies Golden<"clear_evidence_ledger", typeof clearEvidenceLedger>;
strip(clearSorvelBenchmarkHistory) satisfies Golden<"clear_sorvel_benchmark_history", typeof clearSorvelBenchmarkHistory>;
strip(chatOllama) satisfies Golden<"chat_ollama", typeof chatOllama>;
strip(observePlankaBoard) satisfies Golden<"observe_planka_board", typeof observePlankaBoard>;
strip(compileWorkCard) satisfies Golden<"compile_work_card", typeof compileWorkCard>;
strip(compileWorkCardBlocked) satisfies Golden<"compile_work_card", typeof compileWorkCardBlocked>;
strip(routeDorudevirCapabilities) satisfies Golden<"route_dorudevir_capabilities", typeof routeDorudevirCapabilities>;
strip(inspectAgentRuntime) satisfies Golden<"inspect_agent_runtime", typeof inspectAgentRuntime>;
strip(inspectAgentRuntimeNotDetected) satisfies Golden<"inspect_agent_runtime", typeof inspectAgentRuntimeNotDetected>;
strip(getAppBuildInfo) satisfies Golden<"get_app_build_info", typeof getAppBuildInfo>;
strip(saveLocalSnapshot) satisfies Golden<"save_local_snapshot", typeof saveLocalSnapshot>;
strip(listLocalSnapshots) satisfies Golden<"list_local_snapshots", typeof listLocalSnapshots>;
strip(deleteLocalSnapshot) satisfies Golden<"delete_local_snapshot", typeof deleteLocalSnapshot>;
strip(clearLocalSnapshots) satisfies Golden<"clear_local_snapshots", typeof clearLocalSnapshots>;
strip(exportObsidianVault) satisfies Golden<"export_obsidian_vault", typeof exportObsidianVault>;
strip(openObsidianVault) satisfies Golden<"open_obsidian_vault", typeof openObsidianVault>;
strip(writeWindowsRecipeFile) satisfies Golden<"write_windows_recipe_file", typeof writeWindowsRecipeFile>;
strip(installOllamaModel) satisfies Golden<"install_ollama_model", typeof installOllamaModel>;
strip(installOllamaModelFailed) satisfies Golden<"install_ollama_model", typeof installOllamaModelFailed>;
strip(deleteOllamaModel) satisfies Golden<"delete_ollama_model", typeof deleteOllamaModel>;
strip(deleteOllamaModelFailed) satisfies Golden<"delete_ollama_model", typeof deleteOllamaModelFailed>;
strip(cancelOllamaInstall) satisfies Golden<"cancel_ollama_install", typeof cancelOllamaInstall>;
strip(cancelOllamaInstallIdle) satisfies Golden<"cancel_ollama_install", typeof cancelOllamaInstallIdle>;
strip(installOllamaRuntime) satisfies Golden<"install_ollama_runtime", typeof installOllamaRuntime>;
strip(installOllamaRuntimeAbsent) satisfies Golden<"install_ollama_runtime", typeof installOllamaRuntimeAbsent>;
strip(installWslRuntime) satisfies Golden<"install_wsl_runtime", typeof installWslRuntime>;
strip(requestNativeLocalActionApproval) satisfies Golden<"request_native_local_action_approval", typeof requestNativeLocalActionApproval>;
strip(openExternalUrl) satisfies Golden<"open_external_url", typeof openExternalUrl>;
strip(getDesktopAuth) satisfies Golden<"get_desktop_auth", typeof getDesktopAuth>;
strip(clearDesktopAuth) satisfies Golden<"clear_desktop_auth", typeof clearDesktopAuth>;
strip(generateLorekiln) satisfies Golden<"generate_lorekiln", typeof generateLorekiln>;
