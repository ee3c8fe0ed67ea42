import { IconButton, Menu, Portal } from '@chakra-ui/react';
import { useState } from 'react';
import { LuEllipsisVertical, LuPencil } from 'react-icons/lu';
import type { DomainRecord } from '../../cloud/records';
import { userAction } from '../../shared/log';
import { useGlobalState } from '../GlobalState';
import { idTokenSub } from './session';
import { RenameDialog } from './RenameDialog';

export interface DomainMenuProps {
  domain: DomainRecord;
  handleRenameDomain: (domainId: string, newName: string) => void;
}

/** The options menu of one of the user's own domains, with its rename dialog. */
export function DomainMenu({ domain, handleRenameDomain }: DomainMenuProps) {
  const { state } = useGlobalState();
  const [open, setOpen] = useState(false);
  const sub = idTokenSub(state.cognitoUserSession);
  // Only the owner renames, and only with cloud credentials at hand; never for a shared domain.
  if (!state.credentials || sub === undefined || sub !== domain.domainOwner) return null;

  return (
    <>
      <Menu.Root>
        <Menu.Trigger asChild>
          <IconButton variant={'submenu' as never} size="2xs" aria-label="Options">
            <LuEllipsisVertical />
          </IconButton>
        </Menu.Trigger>
        <Portal>
          <Menu.Positioner>
            <Menu.Content>
              <Menu.Item value="rename-domain" onSelect={() => setOpen(true)}>
                <LuPencil />
                Rename domain
              </Menu.Item>
            </Menu.Content>
          </Menu.Positioner>
        </Portal>
      </Menu.Root>
      <RenameDialog
        id="rename-domain-dialog"
        inputId="newDomainName"
        title="Rename domain"
        currentName={domain.domainName}
        open={open}
        onClose={() => setOpen(false)}
        onSubmit={(name) => {
          userAction(`[DomainMenu] Renaming domain - dID(${domain.domainId}) - "${domain.domainName}" --> "${name}"`);
          handleRenameDomain(domain.domainId, name);
          setOpen(false);
        }}
      />
    </>
  );
}
