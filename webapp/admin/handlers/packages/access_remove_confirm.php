<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/packages.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\view;

return static fn (Request $request, App $app): Page => operatorPage(static fn (Operator $operator): Page => view('devices/access_remove.html.twig', [
    'title' => 'Remove a rule',
    'section' => 'packages',
    'action' => '/packages/access/remove',
    'owner_field' => 'name',
    'owner' => $request->param('name'),
    'owner_href' => '/packages/show?name=' . rawurlencode($request->param('name')),
    'id' => $request->param('id'),
    'rule' => $request->param('rule'),
    'error' => null,
], $operator));
