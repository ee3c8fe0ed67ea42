import { IconButton, Menu, Portal } from '@chakra-ui/react';
import { useRef, useState } from 'react';
import { LuEllipsisVertical, LuFolderOpen, LuGauge, LuPencil, LuShare2, LuTrash2 } from 'react-icons/lu';
import { deleteProject, patchProject } from '../../cloud/domainApi';
import type { DomainRecord, ProjectRecord } from '../../cloud/records';
import { invoke } from '../../platform/core';
import { error, info, userAction } from '../../shared/log';
import { toaster } from '../../shared/toaster';
import { useGlobalState } from '../GlobalState';
import { RenameDialog } from '../dashboard/RenameDialog';
import { ShareProject } from '../sharing/ShareProject';
import { DeleteProject } from './DeleteProject';

export interface ProjectMenuProps {
  projectId: string;
  isProjectOwner: boolean;
  domain: DomainRecord;
  projectInfo: ProjectRecord;
  handleUpdateDomainsAndProjects: () => void;
}

/** What clear_project_cache answers for a module without a cache folder. */
export const NO_CACHE_FOLDER = 'Project cache directory does not exist';

/** A failure as the user reads it: "Error: <status>" for a refused request, else its own text. */
function failureText(reason: unknown): string {
  return reason instanceof Error ? `Error: ${reason.message}` : String(reason);
}

/** The failure's message: the HTTP status for a refused request, else its own text. */
function failureMessage(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

/** The platform's separator: the cache folder is named with the same one the data root uses. */
export function cacheFolderPath(dataPath: string, domainId: string, projectId: string): string {
  const sep = /Windows/i.test(navigator.userAgent) ? '\\' : '/';
  const root = dataPath.endsWith(sep) ? dataPath.slice(0, -1) : dataPath;
  return [root, 'Cache', domainId, projectId].join(sep);
}

export function ProjectMenu({ projectId, isProjectOwner, domain, projectInfo, handleUpdateDomainsAndProjects }: ProjectMenuProps) {
  const { state } = useGlobalState();
  const { credentials, isDevUser } = state;
  const environment = state.config?.environment;
  const [busy, setBusy] = useState(false);
  // Deleted on the server: the card stays busy until a reloaded list without the module removes it.
  const [deleted, setDeleted] = useState(false);
  const held = busy || deleted;
  const [renameOpen, setRenameOpen] = useState(false);
  const [shareOpen, setShareOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  // Enter keeps the dialog open while the rename runs: a second one must not send it again.
  const renaming = useRef(false);
  const name = projectInfo.projectName;
  const ids = `dID(${domain.domainId}) - pID(${projectId})`;

  const clearCache = async (silent: boolean) => {
    setBusy(true);
    try {
      await invoke('clear_project_cache', { domainId: projectInfo.domainId, projectId });
      setBusy(false);
      info('[ProjectMenu] Success: Project cache cleared');
      if (!silent) toaster.success({ id: `project-clearcache${domain.domainId}`, title: 'Cache cleared', description: `"${name}"` });
    } catch (reason) {
      setBusy(false);
      error(`[ProjectMenu] Failed to clear project cache - ${ids}`);
      if (silent) return;
      // A folder that is not there is as good as cleared; any other failure is one.
      if (failureMessage(reason) === NO_CACHE_FOLDER) {
        toaster.success({ id: `project-clearcache${domain.domainId}`, title: 'Cache cleared', description: `"${name}" - already cleared` });
      } else {
        toaster.error({ id: `project-clearcache${domain.domainId}`, title: 'Could not clear cache', description: failureMessage(reason) });
      }
    }
  };

  const openInExplorer = async () => {
    userAction(`[ProjectMenu] Open in explorer - ${ids} "${name}"`);
    const path = cacheFolderPath(state.config?.data_path ?? '', projectInfo.domainId, projectId);
    const toastId = `project-openexplorer${domain.domainId}`;
    setBusy(true);
    try {
      await invoke('open_in_explorer', { path });
      info(`[ProjectMenu] Success: Opened in explorer "${name}" - path: ${path}"`);
      setBusy(false);
      if (!toaster.isVisible(toastId)) toaster.success({ id: toastId, title: 'Open in explorer', description: name });
    } catch {
      error(`[ProjectMenu] Failed to open in explorer - "${name}" - path: ${path}"`);
      setBusy(false);
      if (!toaster.isVisible(toastId)) {
        toaster.warning({
          id: toastId,
          title: 'Open in explorer',
          description: 'Path does not exist on your system. Module needs to be downloaded or edited first.',
        });
      }
    }
  };

  const rename = async (newName: string) => {
    if (!credentials || renaming.current) return;
    renaming.current = true;
    setBusy(true);
    try {
      await patchProject(
        credentials,
        { projectId, domainId: projectInfo.domainId, projectName: newName, projectDescription: projectInfo.projectDescription ?? '' },
        environment,
      );
      toaster.success({ id: `project-rename-${projectId}`, title: 'Module renamed', description: `"${newName}"` });
      setRenameOpen(false);
      handleUpdateDomainsAndProjects();
    } catch (reason) {
      toaster.error({ id: `project-rename-err-${projectId}`, title: 'Failed to rename module', description: failureText(reason) });
    } finally {
      renaming.current = false;
      setBusy(false);
    }
  };

  const confirmDelete = async () => {
    setDeleteOpen(false);
    userAction(`[ProjectMenu] Delete module - ${ids} "${name}"`);
    // Without credentials nothing is sent, and the menu must not stay disabled.
    if (!credentials) return;
    setBusy(true);
    try {
      await deleteProject(credentials, projectId, environment);
      info(`[ProjectMenu] Success: Module deleted - ${ids} "${name}"`);
      setDeleted(true);
      handleUpdateDomainsAndProjects();
      setBusy(false);
      toaster.success({ id: `project-deleted${domain.domainId}`, title: 'Module deleted', description: `"${name}"` });
      void clearCache(true);
    } catch (reason) {
      error(`[ProjectMenu] Failed to delete module - ${ids} "${name}"`);
      setBusy(false);
      toaster.error({
        id: `project-deleted${domain.domainId}`,
        title: 'Failed to delete module',
        description: `"${name}" - Try again later (code: ${failureMessage(reason)})`,
        duration: 6000,
      });
    }
  };

  return (
    <>
      <Menu.Root>
        <Menu.Trigger asChild>
          <IconButton variant={'submenu' as never} size="xs" borderRadius="full" aria-label="Project menu">
            <LuEllipsisVertical />
          </IconButton>
        </Menu.Trigger>
        <Portal>
          <Menu.Positioner>
            <Menu.Content>
              {isProjectOwner && (
                <>
                  <Menu.Item value="share" onSelect={() => setShareOpen(true)}>
                    <LuShare2 />
                    Share
                  </Menu.Item>
                  <Menu.Item value="rename" onSelect={() => setRenameOpen(true)}>
                    <LuPencil />
                    Rename
                  </Menu.Item>
                  <Menu.Item value="delete" color="fg.error" disabled={held} onSelect={() => setDeleteOpen(true)}>
                    <LuTrash2 />
                    Delete
                  </Menu.Item>
                </>
              )}
              {isDevUser === true && (
                <>
                  <Menu.Separator opacity={0.4} />
                  <Menu.Item value="open-in-explorer" disabled={held} onSelect={() => void openInExplorer()}>
                    <LuFolderOpen />
                    Open in explorer
                  </Menu.Item>
                  <Menu.Item value="clear-cache" disabled={held} onSelect={() => void clearCache(false)}>
                    <LuGauge />
                    Clear cache
                  </Menu.Item>
                </>
              )}
            </Menu.Content>
          </Menu.Positioner>
        </Portal>
      </Menu.Root>
      <RenameDialog
        id="rename-project-dialog"
        inputId="newProjectName"
        title="Rename module"
        currentName={name}
        open={renameOpen}
        onClose={() => setRenameOpen(false)}
        onSubmit={(newName) => void rename(newName)}
      />
      <DeleteProject
        projectId={projectId}
        projectName={name}
        isOpen={deleteOpen}
        onClose={() => setDeleteOpen(false)}
        onConfirm={() => void confirmDelete()}
      />
      {shareOpen && <ShareProject domain={domain} projectInfo={projectInfo} isOpen={shareOpen} onClose={() => setShareOpen(false)} />}
    </>
  );
}
