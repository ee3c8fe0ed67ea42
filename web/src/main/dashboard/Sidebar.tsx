import { Box, Button, HStack, Link, Separator, VStack } from '@chakra-ui/react';
import type { ReactNode } from 'react';
import { LuBuilding2, LuChartColumn, LuContact, LuNetwork, LuRefreshCw } from 'react-icons/lu';
import { useNavigate } from 'react-router';
import type { DomainRecord } from '../../cloud/records';
import { info, trace, userAction } from '../../shared/log';
import { pageSettings } from '../../settings';
import { useGlobalState } from '../GlobalState';
import { domainPath } from './domainAddress';
import { DomainMenu } from './DomainMenu';
import { DomainSkeleton } from './DomainSkeleton';
import { SwitchUIAdminMode } from './SwitchUIAdminMode';
import { SidebarText } from './SidebarText';
import { User } from './User';

export { Tooltip } from './Tooltip';

trace('[Sidebar] <Sidebar>');

export interface SidebarProps {
  myDomains: DomainRecord[];
  otherDomains: DomainRecord[];
  loadingDomains: boolean;
  handleRenameDomain: (domainId: string, newName: string) => void;
  handleLogout: () => void;
}

function Section({ id, children, grow }: { id: string; children: ReactNode; grow?: boolean }) {
  return (
    <VStack
      id={id}
      align="flex-start"
      w="full"
      px="app.sidebar.px"
      gap="app.sidebar.gap_items"
      overflowY={grow ? 'auto' : undefined}
      flexShrink={grow ? 1 : 0}
      minH={grow ? 0 : undefined}
    >
      {children}
    </VStack>
  );
}

function DomainRow({
  domain,
  icon,
  adminMode,
  onOpen,
  handleRenameDomain,
}: {
  domain: DomainRecord;
  icon: ReactNode;
  adminMode: boolean;
  onOpen: () => void;
  handleRenameDomain?: (domainId: string, newName: string) => void;
}) {
  return (
    <HStack w="full" justify="space-between" gap="1">
      <Button variant={'sidebar' as never} size="sm" gap="2" onClick={onOpen} data-domain-id={domain.domainId}>
        {icon}
        <SidebarText maxW={adminMode ? 'app.sidebar.maxTextWidthAdmin' : 'app.sidebar.maxTextWidth'}>
          {domain.domainName}
        </SidebarText>
      </Button>
      {adminMode && handleRenameDomain && <DomainMenu domain={domain} handleRenameDomain={handleRenameDomain} />}
    </HStack>
  );
}

function OutsideLink({ label, href, icon }: { label: string; href: string; icon: ReactNode }) {
  // A new-window link: the shell hands it to the user's web browser.
  return (
    <Link
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      fontSize="app.sidebar.fontSize"
      gap="2"
      onClick={() => userAction(`[Sidebar] "${label}" - ${href}`)}
    >
      {icon}
      {label}
    </Link>
  );
}

export function Sidebar({ myDomains, otherDomains, loadingDomains, handleRenameDomain, handleLogout }: SidebarProps) {
  const { state } = useGlobalState();
  const navigate = useNavigate();
  const adminMode = state.preferences?.ui_adminmode === true;
  const settings = pageSettings();
  info('Sidebar otherDomains:', otherDomains, 'loadingDomains:', loadingDomains);

  const open = (kind: 'Mydomain' | 'Otherdomain', domain: DomainRecord) => {
    userAction(`[Sidebar] ${kind} - navigating to /dashboard/${domain.domainId}`);
    navigate(domainPath(domain.domainId));
  };

  return (
    <VStack
      as="nav"
      id="Sidebar"
      position="absolute"
      h="calc(100vh - var(--app-titlebar-height))"
      w="full"
      zIndex={10}
      align="flex-start"
      gap="app.sidebar.gap"
      py="app.sidebar.py"
      separator={<Separator />}
    >
      <Section id="UserSection">
        <User handleLogout={handleLogout} />
      </Section>
      {/* The two domain lists share the room the other sections leave, each scrolling its rows. */}
      <Section id="MyDomainsSection" grow>
        {loadingDomains ? (
          <DomainSkeleton />
        ) : (
          myDomains.map((domain) => (
            <DomainRow
              key={domain.domainId}
              domain={domain}
              icon={<LuNetwork />}
              adminMode={adminMode}
              onOpen={() => open('Mydomain', domain)}
              handleRenameDomain={handleRenameDomain}
            />
          ))
        )}
      </Section>
      {(loadingDomains || otherDomains.length > 0) && (
        <Section id="OtherDomainsSection" grow>
          {loadingDomains ? (
            <>
              <DomainSkeleton />
              <DomainSkeleton />
            </>
          ) : (
            otherDomains.map((domain) => (
              <Box key={domain.domainId} w="full">
                <DomainRow domain={domain} icon={<LuBuilding2 />} adminMode={adminMode} onOpen={() => open('Otherdomain', domain)} />
              </Box>
            ))
          )}
        </Section>
      )}
      <Section id="AppAndLinks">
        {adminMode && settings.analyticsPortalUrl && (
          <OutsideLink label="Analytics" href={settings.analyticsPortalUrl} icon={<LuChartColumn />} />
        )}
        {settings.contactFormUrl && <OutsideLink label="Contact Us" href={settings.contactFormUrl} icon={<LuContact />} />}
      </Section>
      <Section id="AppSwitch">
        <Button
          id="SystemUpdates"
          variant={'sidebar' as never}
          size="sm"
          gap="2"
          onClick={() => {
            userAction('[Sidebar] "System Updates" - navigating to /dashboard/applications');
            navigate('/dashboard/applications');
          }}
        >
          <LuRefreshCw />
          <SidebarText>System Updates</SidebarText>
        </Button>
        <SwitchUIAdminMode />
      </Section>
    </VStack>
  );
}
